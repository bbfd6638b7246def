/*
 * Builds the frameless splash window at a fixed 452 x 252 with a rounded mask, then shows it
 * centred and painted at once.
 */
#include "app/StartUnit.h"

#include "platform/FormFont.h"
#include "platform/WindowHelpers.h"
#include "shared/WindowPlacement.h"
#include "ui_StartUnit.h"


TStartForm::TStartForm(QWidget* AOwner) : QWidget(AOwner), ui(std::make_unique<Ui::TStartForm>()) {
  ui->setupUi(this);
  Platform::SetFormFont(this, "Tahoma");
  setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
  FormCreate();
}

TStartForm::~TStartForm() = default;

void TStartForm::FormCreate() {
  setFixedSize(452, 252);
  Platform::SetRoundedMask(this, width() + 1, height() + 1, 8);
}

void TStartForm::ShowAndPaint() {
  CentreOnScreen(this);
  show();
  // main runs its start-up before the event loop starts, so without painting here the splash would
  // stay blank.
  PaintNow(this);
}
