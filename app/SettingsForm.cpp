/*
 * Edits the application-wide AppSettings. On construction it builds two radio groups, binds the
 * buttons and copies AppSettings into the controls. Apply and OK copy the controls back into
 * AppSettings and write each value to the registry; OK then closes. Cancel only closes, so edits
 * since the last Apply are lost. Buttons load other images on hover.
 */
#include "app/SettingsForm.h"

#include "app/DMUnit.h"
#include "platform/FormFont.h"
#include "platform/Registry.h"
#include "platform/WindowHelpers.h"
#include "shared/FormBinding.h"
#include "shared/PublicFunctionUnit.h"
#include "shared/StrToInt.h"
#include "shared/WindowPlacement.h"
#include "ui_SettingsForm.h"

#include <QButtonGroup>
#include <QRadioButton>

namespace {

// Button i is the child named APrefix_i and gets id i (e.g. "grpLogLevel_3" gets 3), so a
// setting's value is its radio's index.
QButtonGroup* MakeRadioGroup(QWidget* ABox, const QString& APrefix, int ACount) {
  auto* group = new QButtonGroup(ABox);
  for (int i = 0; i < ACount; ++i)
    group->addButton(ABox->findChild<QRadioButton*>(APrefix + u'_' + QString::number(i)), i);
  return group;
}

// Selects item AIndex, or none when AIndex names no item.
void SelectRadio(QButtonGroup* AGroup, int AIndex) {
  // A value naming a button checks it, and the group's exclusivity unchecks the rest.
  if (QAbstractButton* button = AGroup->button(AIndex)) {
    button->setChecked(true);
    return;
  }
  // An exclusive group will not uncheck its checked button, so exclusivity is lifted to clear
  // every button, then restored; checkedId then reads -1.
  AGroup->setExclusive(false);
  for (QAbstractButton* b : AGroup->buttons()) b->setChecked(false);
  AGroup->setExclusive(true);
}

}  // namespace

TForm_Settings::TForm_Settings(QWidget* AOwner) : QDialog(AOwner), ui(std::make_unique<Ui::TForm_Settings>()) {
  ui->setupUi(this);
  Platform::SetFormFont(this, "MS Sans Serif");
  setWindowFlags(Qt::Dialog);
  Platform::ShowCloseBoxOnly(this);
  // The groups must exist before FormCreate, which selects in them.
  FLogLevel = MakeRadioGroup(ui->grpLogLevel, QStringLiteral("grpLogLevel"), 5);
  FRV34Codec = MakeRadioGroup(ui->grpRV34Codec, QStringLiteral("grpRV34Codec"), 2);
  // Both update buttons share one click handler and one pair of hover handlers.
  BindEvents<TForm_Settings>(this, {
      {"btnOK", TFormEvent::Click, &TForm_Settings::btnOKClick},
      {"btnApply", TFormEvent::Click, &TForm_Settings::btnApplyClick},
      {"btnCancel", TFormEvent::Click, &TForm_Settings::btnCancelClick},
      {"CheckForUPDBtn", TFormEvent::Click, &TForm_Settings::CheckForUPDBtnClick},
      {"CheckForUPDBtn1", TFormEvent::Click, &TForm_Settings::CheckForUPDBtnClick},
      {"btnOK", TFormEvent::MouseEnter, &TForm_Settings::btnOKMouseEnter},
      {"btnOK", TFormEvent::MouseLeave, &TForm_Settings::btnOKMouseLeave},
      {"btnCancel", TFormEvent::MouseEnter, &TForm_Settings::btnOKMouseEnter},
      {"btnCancel", TFormEvent::MouseLeave, &TForm_Settings::btnOKMouseLeave},
      {"btnApply", TFormEvent::MouseEnter, &TForm_Settings::btnOKMouseEnter},
      {"btnApply", TFormEvent::MouseLeave, &TForm_Settings::btnOKMouseLeave},
      {"CheckForUPDBtn", TFormEvent::MouseEnter, &TForm_Settings::btnOKMouseEnter},
      {"CheckForUPDBtn", TFormEvent::MouseLeave, &TForm_Settings::btnOKMouseLeave},
      {"CheckForUPDBtn1", TFormEvent::MouseEnter, &TForm_Settings::btnOKMouseEnter},
      {"CheckForUPDBtn1", TFormEvent::MouseLeave, &TForm_Settings::btnOKMouseLeave},
  });
  FormCreate();
  CentreOn(this, AOwner);
}

TForm_Settings::~TForm_Settings() = default;

void TForm_Settings::FormCreate() { SettingsToControls(); }

void TForm_Settings::btnOKClick(QObject* Sender) {
  // OK applies even when nothing changed, then closes.
  btnApplyClick(Sender);
  close();
}

void TForm_Settings::btnApplyClick(QObject*) { ApplySettings(); }

void TForm_Settings::btnCancelClick(QObject*) { close(); }

void TForm_Settings::CheckForUPDBtnClick(QObject*) {
  // No update check when DM is null.
  if (DM) DM->CheckForUpdate(true);
}

void TForm_Settings::LoadHover(QObject* Sender, bool AEnter) {
  struct TPair {
    QObject* Control;
    const char* Enter;
    const char* Leave;
    TImageEx* Target;
  };
  // Each row holds the control, the images to load on enter and on leave, and the button whose
  // image changes. CheckForUPDBtn1 uses CheckForUPDBtn's images and changes CheckForUPDBtn, not
  // itself.
  const TPair pairs[] = {
      {ui->btnOK, "btnOK", "btnOK1", ui->btnOK},
      {ui->btnCancel, "btnCancel", "btnCancel1", ui->btnCancel},
      {ui->btnApply, "btnApply", "btnApply1", ui->btnApply},
      {ui->CheckForUPDBtn, "SecN", "SecN1", ui->CheckForUPDBtn},
      {ui->CheckForUPDBtn1, "SecN", "SecN1", ui->CheckForUPDBtn},
  };
  for (const TPair& p : pairs) {
    // A sender not listed loads nothing.
    if (Sender != p.Control) continue;
    LoadButtonImage(p.Target, QString::fromLatin1(AEnter ? p.Enter : p.Leave), QStringLiteral("JPG"));
    return;
  }
}

void TForm_Settings::btnOKMouseEnter(QObject* Sender) { LoadHover(Sender, true); }
void TForm_Settings::btnOKMouseLeave(QObject* Sender) { LoadHover(Sender, false); }

void TForm_Settings::SettingsToControls() {
  ui->cbCheckUpdate->setChecked(AppSettings.CheckUpdate);
  ui->chkVerNum->setChecked(AppSettings.VerNumDLL);
  ui->chkThreadMode->setChecked(AppSettings.ThreadMode);
  ui->edtThreadCount->setText(QString::number(AppSettings.ThreadCount));
  SelectRadio(FLogLevel, AppSettings.LogLevel);
  // A stored priority outside the box's items selects nothing (index -1).
  ui->grpPriority->setCurrentIndex(AppSettings.ThreadPriority >= 0 && AppSettings.ThreadPriority < ui->grpPriority->count()
                                       ? AppSettings.ThreadPriority
                                       : -1);
  SelectRadio(FRV34Codec, AppSettings.RealVideo_Decoder);
  ui->chkOverwrite->setChecked(AppSettings.OverwriteExistingFile);
}

void TForm_Settings::ApplySettings() {
  Platform::TRegistry reg;
  // AppSettings change only when the key opens. Otherwise the controls' values are neither kept
  // nor written, and CloseKey still runs.
  if (reg.OpenKey(QString::fromLatin1(SettingsKey), false)) {
    AppSettings.CheckUpdate = ui->cbCheckUpdate->isChecked();
    AppSettings.VerNumDLL = ui->chkVerNum->isChecked();
    AppSettings.ThreadMode = ui->chkThreadMode->isChecked();
    // Non-numeric text stores 1 thread.
    AppSettings.ThreadCount = StrToIntDef(ui->edtThreadCount->text().toStdString(), 1);
    // With no radio checked, checkedId gives -1, which is then stored and written.
    AppSettings.LogLevel = FLogLevel->checkedId();
    AppSettings.ThreadPriority = ui->grpPriority->currentIndex();
    AppSettings.RealVideo_Decoder = FRV34Codec->checkedId();
    AppSettings.OverwriteExistingFile = ui->chkOverwrite->isChecked();

    reg.WriteBool(QStringLiteral("CheckUpdate"), AppSettings.CheckUpdate);
    reg.WriteBool(QStringLiteral("VerNumDLL"), AppSettings.VerNumDLL);
    reg.WriteBool(QStringLiteral("ThreadMode"), AppSettings.ThreadMode);
    reg.WriteInteger(QStringLiteral("ThreadCount"), AppSettings.ThreadCount);
    reg.WriteInteger(QStringLiteral("LogLevel"), AppSettings.LogLevel);
    reg.WriteInteger(QStringLiteral("ThreadPriority"), AppSettings.ThreadPriority);
    reg.WriteInteger(QStringLiteral("RealVideo_Decoder"), AppSettings.RealVideo_Decoder);
    reg.WriteBool(QStringLiteral("OverwriteExistingFile"), AppSettings.OverwriteExistingFile);
  }
  reg.CloseKey();
}
