// TMyMessageBox: a notification that slides up at the bottom right of the screen, shows an
// action text and an output folder that can be clicked open, and fades out after five seconds.
#pragma once

#include <QTimer>
#include <QWidget>
#include <memory>

namespace Ui {
class TMyMessageBox;
}
class QLabel;
class QPlainTextEdit;

class TMyMessageBox : public QWidget {
  Q_OBJECT
public:
  explicit TMyMessageBox(QWidget* AOwner = nullptr);
  ~TMyMessageBox() override;

  QPlainTextEdit* abActionText() const;
  QLabel* abPathText() const;
  QLabel* abOutputDirectory() const;

  void FormCreate();
  void FormShow();
  void FormActivate();
  void FormClose();
  void Timer1Timer();
  void CloseButtonClick(QObject* Sender);
  void CloseButtonMouseEnter(QObject* Sender);
  void CloseButtonMouseLeave(QObject* Sender);
  void abPathTextClick(QObject* Sender);

  bool SlideFinished() const { return FSlideFinished; }
  bool Closing() const { return FClosing; }

  QTimer Timer1;

protected:
  bool event(QEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;

private:
  void SlideStep();

  std::unique_ptr<Ui::TMyMessageBox> ui;
  bool FFirstActivate = false;
  bool FSlideFinished = false;
  bool FClosing = false;
  QTimer FSlideTimer;
  QTimer FActivateFallback;
};
