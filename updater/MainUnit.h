// TMainForm: the updater's only window. Showing it reads the update list, its first activation
// runs the update: every listed file is downloaded and checked, then swapped in with a backup,
// the new version is recorded and the converter started again.
#pragma once

#include "platform/HttpClient.h"
#include "platform/Image.h"
#include "shared/UpdateList.h"
#include "updater/UpdateInstall.h"

#include <QStringList>
#include <QWidget>
#include <memory>
#include <unistd.h>

namespace Ui {
class TMainForm;
}
namespace Platform {
class TNamedMutex;
class TWindowMover;
}  // namespace Platform
// The points of a swap, for the tests that stop a run there as a crash would. BackupCopied comes
// only where links are refused: the backup's copy is whole but has not yet its name.
enum class TInstallStep { JournalWritten, BackupCopied, BackupMade, Replaced, VersionWritten };

class TMainForm : public QWidget {
  Q_OBJECT
public:
  // AProgramFolder ends in "/"; by default the folder of the running program.
  explicit TMainForm(const QString& AProgramFolder = QString(), QWidget* AParent = nullptr);
  ~TMainForm() override;

  void LoadFileList();
  void UpdateFiles();
  bool DownloadFile(Updater::TStagedFile& AFile);

  void IdHTTP1WorkBegin(int64_t ACountMax);
  void IdHTTP1Work(int64_t ACount);
  void IdHTTP1WorkEnd();

  Platform::THttpClient IdHTTP1;
  // How long the run waits for a running converter to end before it gives up.
  int ConverterWaitTimeout = 30000;
  // A download's deadline: DownloadTimeBase milliseconds plus its signed size at MinimumSpeed
  // (bytes per second), which is also the slowest average taken over any MinimumSpeedTime ms.
  int DownloadTimeBase = 60000;
  int64_t MinimumSpeed = 2048;
  int MinimumSpeedTime = 60000;
  // Called after each step of the swap (ARow -1 for the steps of the whole run); a test stops
  // the run there by throwing.
  std::function<void(TInstallStep AStep, int ARow)> OnInstallStep;
  // Gives an installed file its backup's name as a second link; a test stands in for a file
  // system that refuses links.
  Updater::TLinkAt LinkAt = ::linkat;

  const QStringList& EntryList() const { return FEntryList; }
  const QString& NewVersion() const { return FNewVersion; }
  bool Running() const { return FRunning; }
  const QString& ProgramFolderName() const { return FProgramFolder; }
  const Platform::TImageList& ImageList1() const { return FImageList1; }
  const Platform::TImageList& ImageList2() const { return FImageList2; }
  Ui::TMainForm* Controls() const { return ui.get(); }

  // Every picture resource that the window uses.
  static QStringList PictureNames();

protected:
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  bool event(QEvent* AEvent) override;

private:
  void FormCreate();
  void FormDestroy();
  void FormShow();
  void FormActivate();
  void FormClose(QCloseEvent* AEvent);
  void btn_UpdateClick(QObject* Sender);
  void Btn_CancelClick(QObject* Sender);
  void MinBtnClick(QObject* Sender);
  void btn_UpdateMouseEnter(QObject* Sender);
  void btn_UpdateMouseLeave(QObject* Sender);
  void MinBtnMouseEnter(QObject* Sender);
  void MinBtnMouseLeave(QObject* Sender);
  void TopPanelMouseDown(QObject* Sender, Qt::MouseButton AButton, const QPoint& AGlobalPos);

  void ConnectHandlers();
  void LoadPictures();
  bool WaitForConverter(Platform::TNamedMutex& ALock);
  void InstallStaged(std::vector<std::unique_ptr<Updater::TStagedFile>>& AStaged);
  void FinishRun();
  void Step(TInstallStep AStep, int ARow);
  void ShowError(const QString& AText);
  void SetDownloadsCell(int ARow, int64_t ABytes);

  std::unique_ptr<Ui::TMainForm> ui;
  Platform::TImageList FImageList1{88, 23};
  Platform::TImageList FImageList2{24, 14};
  Platform::TWindowMover* FMover = nullptr;
  QString FProgramFolder;

  QStringList FEntryList;
  QString FNewVersion;
  int FFileIndex = 0;
  bool FCancelled = false;

  Updater::TUpdateList FList;
  bool FRunning = false;
  bool FActivated = false;
  bool FExitRequested = false;
  bool FInstalled = false;
};
