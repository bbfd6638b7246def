/*
 * A painted progress bar whose setters keep FMinValue no greater than FMaxValue and keep FProgress
 * clamped into that range. Each setter asks for a repaint. paintEvent fills a share of the inner
 * width in proportion to the progress and centres PercentDone over it.
 */
#include "platform/Gauge.h"

#include <QPainter>
#include <algorithm>

namespace Platform {

TGauge::TGauge(QWidget* AParent) : QWidget(AParent) {}

void TGauge::SetMinValue(int64_t AValue) {
  FMinValue = AValue;
  // Raising the minimum past the maximum drags the maximum along, so the range never inverts; the
  // progress is then clamped again. For example, min 150 with max 100 and progress 40 gives max
  // 150 and progress 150.
  FMaxValue = std::max(FMaxValue, FMinValue);
  SetProgress(FProgress);
}

void TGauge::SetMaxValue(int64_t AValue) {
  FMaxValue = AValue;
  FMinValue = std::min(FMinValue, FMaxValue);
  SetProgress(FProgress);
}

void TGauge::SetProgress(int64_t AValue) {
  const int64_t v = std::clamp(AValue, FMinValue, FMaxValue);
  // An unchanged value skips the repaint.
  if (v == FProgress) return;
  FProgress = v;
  update();
}

int TGauge::PercentDone() const {
  const int64_t range = FMaxValue - FMinValue;
  // For example, min 0, max 200 and progress 50 give 25.
  if (range <= 0) return 0;
  // Scaled in floating point: sizes above 2 GiB must not overflow.
  return static_cast<int>(static_cast<double>(FProgress - FMinValue) * 100.0 / static_cast<double>(range));
}

void TGauge::SetForeColor(const QColor& AColor) {
  FForeColor = AColor;
  update();
}

void TGauge::SetBackColor(const QColor& AColor) {
  FBackColor = AColor;
  update();
}

void TGauge::SetShowText(bool AValue) {
  FShowText = AValue;
  update();
}

void TGauge::SetBorder(bool AValue) {
  FBorder = AValue;
  update();
}

void TGauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect area = rect();
  p.fillRect(area, FBackColor);
  if (FBorder) {
    p.setPen(Qt::black);
    p.drawRect(area.adjusted(0, 0, -1, -1));
    // The bar and the text are then drawn inside the one-pixel frame.
    area.adjust(1, 1, -1, -1);
  }
  const int64_t range = FMaxValue - FMinValue;
  if (range > 0 && FProgress > FMinValue) {
    const double part = static_cast<double>(FProgress - FMinValue) / static_cast<double>(range);
    QRect filled = area;
    // Truncated toward zero: with an inner width of 98 and progress 50 of 100, 49 pixels are
    // filled.
    filled.setWidth(static_cast<int>(area.width() * part));
    p.fillRect(filled, FForeColor);
  }
  if (FShowText) {
    p.setPen(Qt::black);
    p.drawText(area, Qt::AlignCenter, QString::number(PercentDone()) + u'%');
  }
}

}  // namespace Platform
