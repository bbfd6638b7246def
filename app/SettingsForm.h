// TForm_Settings: shows the application-wide settings, writes them back to the settings key,
// and starts an update check by hand.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TForm_Settings;
}
class QButtonGroup;

class TForm_Settings : public QDialog {
  Q_OBJECT
public:
  explicit TForm_Settings(QWidget* AOwner = nullptr);
  ~TForm_Settings() override;

  void FormCreate();
  void btnOKClick(QObject* Sender);
  void btnApplyClick(QObject* Sender);
  void btnCancelClick(QObject* Sender);
  void CheckForUPDBtnClick(QObject* Sender);
  void btnOKMouseEnter(QObject* Sender);
  void btnOKMouseLeave(QObject* Sender);

  void SettingsToControls();
  void ApplySettings();

  // The radio groups' selected item, -1 when none is selected.
  QButtonGroup* LogLevelGroup() const { return FLogLevel; }
  QButtonGroup* RV34CodecGroup() const { return FRV34Codec; }

private:
  void LoadHover(QObject* Sender, bool AEnter);

  std::unique_ptr<Ui::TForm_Settings> ui;
  QButtonGroup* FLogLevel = nullptr;
  QButtonGroup* FRV34Codec = nullptr;
};
