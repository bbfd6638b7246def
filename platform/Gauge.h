// TGauge: a plain painted progress bar. Unlike QProgressBar it stays empty at maximum 0
// (no busy animation) and keeps a value within its range instead of ignoring it.
#pragma once

#include <QColor>
#include <QWidget>
#include <cstdint>

namespace Platform {

class TGauge : public QWidget {
  Q_OBJECT
public:
  explicit TGauge(QWidget* AParent = nullptr);

  int64_t MinValue() const { return FMinValue; }
  void SetMinValue(int64_t AValue);
  int64_t MaxValue() const { return FMaxValue; }
  void SetMaxValue(int64_t AValue);
  int64_t Progress() const { return FProgress; }
  void SetProgress(int64_t AValue);
  // 0..100; 0 when the range is empty.
  int PercentDone() const;

  QColor ForeColor() const { return FForeColor; }
  void SetForeColor(const QColor& AColor);
  QColor BackColor() const { return FBackColor; }
  void SetBackColor(const QColor& AColor);
  bool ShowText() const { return FShowText; }
  void SetShowText(bool AValue);
  bool Border() const { return FBorder; }
  void SetBorder(bool AValue);

  QSize sizeHint() const override { return {100, 9}; }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  int64_t FMinValue = 0;
  int64_t FMaxValue = 100;
  int64_t FProgress = 0;
  QColor FForeColor = Qt::black;
  QColor FBackColor = Qt::white;
  bool FShowText = true;
  bool FBorder = true;
};

}  // namespace Platform
