// TfrmOption: the output-option dialog. The user picks one of the ten output targets and the
// output folder; BuildOutputOptions then turns the dialog's state into each file's output record
// and output file name.
#pragma once

#include "engine/ConverterTypes.h"
#include "engine/OptionRecords.h"

#include <QDialog>
#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

namespace Ui {
class TfrmOption;
}
namespace Platform {
class TWindowMover;
}
class QComboBox;
class QLineEdit;
class QCheckBox;
class QLabel;
class QWidget;
class TImageEx;

class TfrmOption : public QDialog {
  Q_OBJECT
public:
  explicit TfrmOption(QWidget* AOwner = nullptr);
  ~TfrmOption() override;

  TInputInfo FInputContext;  // the input of the job being set up, as the engine reports it
  int FAccepted = 0;
  QString FTargetKey;

  // The folder browser; tests put their own chooser here. Empty result: cancelled.
  std::function<QString()> ChooseFolder;

  void FormCreate();
  void FormShow();
  void btnConvertRMClick(QObject* Sender);
  void btnConvertSWFClick(QObject* Sender);
  void btnConvertMOVClick(QObject* Sender);
  void btnConvertAVIClick(QObject* Sender);
  void btnConvertMPEGClick(QObject* Sender);
  void btnConvertWMVClick(QObject* Sender);
  void btnConvertDVDClick(QObject* Sender);
  void btnConvert3GPClick(QObject* Sender);
  void btnConvertMP4Click(QObject* Sender);
  void btnConvertOtherClick(QObject* Sender);
  void HighlightTarget(QObject* Sender);
  void SelectTarget(const QString& AKey);
  void SetInputContext(const TInputInfo& AContext);
  void ChangeBtnClick(QObject* Sender);
  void ImageEx1Click(QObject* Sender);
  void ImageEx2Click(QObject* Sender);
  void CloseBtnClick(QObject* Sender);
  void ImageEx1MouseEnter(QObject* Sender);
  void ImageEx1MouseLeave(QObject* Sender);
  void Image5MouseDown(QObject* Sender, Qt::MouseButton AButton, const QPoint& AGlobalPos);

  // Fills AOptions for the current input (SetInputContext) and the target AKey.
  void BuildOutputOptions(const QString& AKey, TOutputOptions& AOptions);

  // Output names that no output of this batch may take: outputs already chosen for other jobs
  // and the inputs themselves. BuildOutputOptions adds each name it chooses.
  void SetClaimedNames(const QStringList& APaths);
  bool IsClaimed(const QString& APath) const;

  // Controls by their names, for the main window and tests.
  QComboBox* Box(const QString& AName) const;
  QWidget* Control(const QString& AName) const;
  QWidget* CurrentPage() const;

protected:
  void showEvent(QShowEvent* AEvent) override;

private:
  void CreatePages();
  void TargetClick(QObject* Sender, const char* AKey);
  void MoveSharedControls(QWidget* APanel);
  void LoadHover(QObject* Sender, bool AEnter);

  // Page readers (BuildOutputOptions step 4).
  void ReadVcdOptions(TOutputOptions& AOptions);
  void ReadSvcdOptions(TOutputOptions& AOptions);
  void ReadDvdOptions(TOutputOptions& AOptions);
  void ReadAviOptions(TOutputOptions& AOptions);
  void ReadIpodOptions(TOutputOptions& AOptions, QString& ASuffix);
  void ReadMp3Options(TOutputOptions& AOptions);
  // The common reading of one page: channels, rate, volume, aspect, audio rate and encoders.
  void ReadAudioVideoBoxes(const QString& APrefix, TOutputOptions& AOptions, bool AFrameSize);
  void ReadVolume(TOutputOptions& AOptions);
  QString ChooseFreeName(const QString& ABase, const QString& ASuffix);

  std::unique_ptr<Ui::TfrmOption> ui;
  Platform::TWindowMover* FMover = nullptr;
  QHash<QString, QWidget*> FPagesByCaption;  // lower-cased caption -> page
  QSet<QString> FClaimedNames;
};

extern TfrmOption* frmOption;

