/*
 * Shows a fixed-size borderless About box with rounded corners, centred when the program shows it.
 * A left press on the picture or the version label records the window's position and starts the
 * matching mover dragging the window. A later click closes the box only if that position is
 * unchanged, so a drag does not close it. The OK and close buttons close it and swap their
 * pictures on hover.
 */
#include "app/AboutUnit.h"

#include "platform/FormFont.h"
#include "platform/WindowHelpers.h"
#include "shared/FormBinding.h"
#include "shared/PublicFunctionUnit.h"
#include "shared/WindowPlacement.h"
#include "ui_AboutUnit.h"

#include <QShowEvent>

TAboutForm::TAboutForm(QWidget* AOwner) : QDialog(AOwner), ui(std::make_unique<Ui::TAboutForm>()) {
  ui->setupUi(this);
  Platform::SetFormFont(this, "Tahoma");
  Platform::MakeFrameless(this);
  FMover = new Platform::TWindowMover(ui->Image1, this);
  FVersionMover = new Platform::TWindowMover(ui->abVersion, this);
  // The version label's press goes to the same handler as the picture's, which picks the mover by
  // Sender.
  BindEvents<TAboutForm>(this, {
      {"OkBtn", TFormEvent::Click, &TAboutForm::OkBtnClick},
      {"CloseBtn", TFormEvent::Click, &TAboutForm::CloseBtnClick},
      {"Image1", TFormEvent::Click, &TAboutForm::Image1Click},
      {"Image1", TFormEvent::DblClick, &TAboutForm::Image1DblClick},
      {"Image1", TFormEvent::MouseDown, &TAboutForm::Image1MouseDown},
      {"abVersion", TFormEvent::MouseDown, &TAboutForm::Image1MouseDown},
      {"OkBtn", TFormEvent::MouseEnter, &TAboutForm::OkBtnMouseEnter},
      {"OkBtn", TFormEvent::MouseLeave, &TAboutForm::OkBtnMouseLeave},
      {"CloseBtn", TFormEvent::MouseEnter, &TAboutForm::CloseBtnMouseEnter},
      {"CloseBtn", TFormEvent::MouseLeave, &TAboutForm::CloseBtnMouseLeave},
  });
  FormCreate();
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::FormCreate() {
  setFixedSize(493, 350);
  // Set after setFixedSize, since the mask is sized from width() and height(): 494 x 351 for the
  // 493 x 350 form.
  Platform::SetRoundedMask(this, width() + 1, height() + 1, 8);
}

void TAboutForm::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  // Spontaneous show events come from the window system, such as a restore, so only a show by the
  // program re-centres the box.
  if (!AEvent->spontaneous()) CentreOnScreen(this);
}

void TAboutForm::OkBtnClick(QObject*) { close(); }
void TAboutForm::CloseBtnClick(QObject*) { close(); }

// A click with no earlier left press compares against the default QPoint.
void TAboutForm::Image1Click(QObject*) {
  // A press that moved the box is a move, not a click.
  if (pos() == FPressedAt) close();
}

void TAboutForm::Image1DblClick(QObject*) { close(); }

void TAboutForm::Image1MouseDown(QObject* Sender, Qt::MouseButton AButton, const QPoint& AGlobalPos) {
  // Other buttons neither start a drag nor reset FPressedAt.
  if (AButton != Qt::LeftButton) return;
  FPressedAt = pos();
  (Sender == ui->abVersion ? FVersionMover : FMover)->Begin(AGlobalPos);
}

// Hover shows the "2" picture on enter and the "1" picture on leave.
void TAboutForm::OkBtnMouseEnter(QObject*) { LoadButtonImage(ui->OkBtn, QStringLiteral("SMOK2"), QStringLiteral("JPG")); }
void TAboutForm::OkBtnMouseLeave(QObject*) { LoadButtonImage(ui->OkBtn, QStringLiteral("SMOK1"), QStringLiteral("JPG")); }
void TAboutForm::CloseBtnMouseEnter(QObject*) {
  LoadButtonImage(ui->CloseBtn, QStringLiteral("SMClose2"), QStringLiteral("JPG"));
}
void TAboutForm::CloseBtnMouseLeave(QObject*) {
  LoadButtonImage(ui->CloseBtn, QStringLiteral("SMClose1"), QStringLiteral("JPG"));
}
