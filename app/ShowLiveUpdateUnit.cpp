#include "app/ShowLiveUpdateUnit.h"

#include "platform/FormFont.h"
#include "shared/WindowPlacement.h"
#include "ui_ShowLiveUpdateUnit.h"

TShowLiveUpdateForm* ShowLiveUpdateForm = nullptr;

TShowLiveUpdateForm::TShowLiveUpdateForm(QWidget* AOwner)
    : QDialog(AOwner), ui(std::make_unique<Ui::TShowLiveUpdateForm>()) {
  ui->setupUi(this);
  Platform::SetFormFont(this, "Tahoma");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  setFixedSize(349, 80);
  CentreOnScreen(this);
}

TShowLiveUpdateForm::~TShowLiveUpdateForm() {
  if (ShowLiveUpdateForm == this) ShowLiveUpdateForm = nullptr;
}
