// TAboutForm: the About box, a borderless picture with an OK and a close button.
#pragma once

#include <QDialog>
#include <QPoint>
#include <memory>

namespace Ui {
class TAboutForm;
}
namespace Platform {
class TWindowMover;
}

class TAboutForm : public QDialog {
  Q_OBJECT
public:
  explicit TAboutForm(QWidget* AOwner = nullptr);
  ~TAboutForm() override;

  void FormCreate();
  void OkBtnClick(QObject* Sender);
  void CloseBtnClick(QObject* Sender);
  void Image1Click(QObject* Sender);
  void Image1DblClick(QObject* Sender);
  void Image1MouseDown(QObject* Sender, Qt::MouseButton AButton, const QPoint& AGlobalPos);
  void OkBtnMouseEnter(QObject* Sender);
  void OkBtnMouseLeave(QObject* Sender);
  void CloseBtnMouseEnter(QObject* Sender);
  void CloseBtnMouseLeave(QObject* Sender);

protected:
  void showEvent(QShowEvent* AEvent) override;

private:
  std::unique_ptr<Ui::TAboutForm> ui;
  Platform::TWindowMover* FMover = nullptr;
  Platform::TWindowMover* FVersionMover = nullptr;
  QPoint FPressedAt;  // where the window was when the picture was pressed
};
