/*
 * Builds the Live Update wait window as a fixed 349 x 80 frame that stays on top and is centred on
 * the screen. Destroying that window clears the global pointer to it.
 */
#include "app/ShowLiveUpdateUnit.h"

#include "platform/FormFont.h"
#include "platform/WindowHelpers.h"
#include "shared/WindowPlacement.h"
#include "ui_ShowLiveUpdateUnit.h"

// Null until code elsewhere assigns a window.
TShowLiveUpdateForm* ShowLiveUpdateForm = nullptr;

TShowLiveUpdateForm::TShowLiveUpdateForm(QWidget* AOwner)
    : QDialog(AOwner), ui(std::make_unique<Ui::TShowLiveUpdateForm>()) {
  ui->setupUi(this);
  Platform::SetFormFont(this, "Tahoma");
  // A dialog's frame: the close box alone, which abandons the check.
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);
  Platform::ShowCloseBoxOnly(this);
  setFixedSize(349, 80);
  Platform::AskNoResizing(this);
  CentreOnScreen(this);
}

TShowLiveUpdateForm::~TShowLiveUpdateForm() {
  // Resets the global only while it still points at this window, so a pointer to another window is
  // kept.
  if (ShowLiveUpdateForm == this) ShowLiveUpdateForm = nullptr;
}
