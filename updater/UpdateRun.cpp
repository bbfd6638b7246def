// TMainForm's update run: the list, the downloads, the swap, the version and the relaunch.
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/SingleInstance.h"
#include "shared/PublicFunctionUnit.h"
#include "shared/UpdateJournal.h"
#include "ui_MainUnit.h"
#include "updater/MainUnit.h"
#include "updater/UpdateInstall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <climits>
#include <stdexcept>

namespace {

constexpr const char* ConverterName = "Trevacon";

QString Q(const std::string& S) { return QString::fromStdString(S); }

[[noreturn]] void Fail(const std::string& AText) { throw std::runtime_error(AText); }

// Leaves the running flag, and ends the program when the user abandoned the run meanwhile.
class TRunScope {
public:
  TRunScope(bool& ARunning, bool& AExitRequested) : FRunning(ARunning), FExit(AExitRequested) { FRunning = true; }
  ~TRunScope() {
    FRunning = false;
    if (FExit) Platform::RequestApplicationExit();
  }

private:
  bool& FRunning;
  bool& FExit;
};

// The folders that this run made for new files (its note tells them); they go again unless the
// run installs its files.
class TMadeFolders {
public:
  explicit TMadeFolders(std::string AProgramFolder) : FProgramFolder(std::move(AProgramFolder)) {}
  ~TMadeFolders() {
    if (Keep)
      Updater::KeepMadeFolders(FProgramFolder);
    else
      Updater::RemoveMadeFolders(FProgramFolder);
  }
  bool Keep = false;

private:
  std::string FProgramFolder;
};

// Why a journal that is left stops the run.
std::string LeftJournalText(const Updater::TRecoveryResult& ARecovery) {
  std::string text = "An interrupted install could not be put right; nothing has been changed.";
  if (ARecovery.What == Updater::TRecovery::Refused)
    return text + " The install journal " + Updater::JournalName + " is not one this updater wrote: " + ARecovery.Why +
           ". Remove that file, then click Update.";
  return ARecovery.Why.empty() ? text : text + " " + ARecovery.Why;
}

std::string RunLockText(TRunLockHolder AHolder) {
  if (AHolder == TRunLockHolder::ConvertersStart)
    return "Orvelle Video Converter is putting the program folder in order as it starts. Click Update once its window shows.";
  return "Another copy of the updater is already running.";
}

}  // namespace

void TMainForm::LoadFileList() {
  FList = Updater::LoadUpdateList(FProgramFolder.toStdString(), UpdateFolderURL().toStdString(),
                                  ReadInstalledVersion().toStdString());
  FEntryList.clear();
  for (const Updater::TUpdateEntry& e : FList.Entries) FEntryList << Q(e.Line);
  FNewVersion = Q(FList.NewVersion);
  ui->FileListView->clear();
  for (const Updater::TUpdateEntry& e : FList.Entries) {
    auto* row = new QTreeWidgetItem(ui->FileListView, {Q(e.Name), QString()});
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  }
}

void TMainForm::SetDownloadsCell(int ARow, int64_t ABytes) {
  if (QTreeWidgetItem* row = ui->FileListView->topLevelItem(ARow))
    row->setText(1, QString::asprintf("%lld KB", static_cast<long long>(ABytes / 1024)));
}

void TMainForm::UpdateFiles() {
  if (FRunning) return;
  // Nothing is installed from a list that is missing, unsigned, badly signed, not newer or damaged.
  if (!FList.Error.empty()) Fail(FList.Error);
  FCancelled = false;
  ui->PB_Whole->SetProgress(0);
  ui->btn_Update->setEnabled(false);
  TRunScope running(FRunning, FExitRequested);

  Platform::TNamedMutex runLock(UpdaterRunLockName);
  if (const TRunLockHolder holder = AcquireUpdaterRunLock(runLock); holder != TRunLockHolder::Nobody) {
    ui->btn_Update->setEnabled(true);
    Fail(RunLockText(holder));
  }
  // What a killed run left behind: its swap put right, its temporary files gone.
  const Updater::TRecoveryResult recovery = RecoverInterruptedUpdate(FProgramFolder, true);
  if (Updater::JournalExists(FProgramFolder.toStdString())) {
    // A journal that could not be acted on is never written over: it may be all that can still
    // put that install right, and it may name files that are not the updater's.
    ui->btn_Update->setEnabled(true);
    Fail(LeftJournalText(recovery));
  }
  Updater::RemoveDebris(FProgramFolder.toStdString(), Updater::TempFolders(FList));
  // First every file is fetched and checked; nothing installed is touched before all have passed.
  // Declared before the files, so that their temporary files are gone before the folders go.
  TMadeFolders made(FProgramFolder.toStdString());
  std::vector<std::unique_ptr<Updater::TStagedFile>> staged;
  for (int row = 0; row < static_cast<int>(FList.Entries.size()); ++row) {
    FFileIndex = row;
    ui->PB_Whole->SetProgress(0);
    auto file = std::make_unique<Updater::TStagedFile>(FList.Entries[row]);
    std::string error;
    if (!file->OpenTarget(FProgramFolder.toStdString(), error)) Fail(error);
    if (file->InstalledMatches()) {  // already the listed file: an earlier run installed it
      SetDownloadsCell(row, file->Entry().Size);
      continue;
    }
    if (!DownloadFile(*file)) throw Platform::EAbort();
    staged.push_back(std::move(file));
  }
  Platform::TNamedMutex converterLock(ConverterLockName, SettingsFolder());
  if (!WaitForConverter(converterLock)) {
    ui->btn_Update->setEnabled(true);
    Fail("Orvelle Video Converter is still running. Close it, then click Update.");
  }
  InstallStaged(staged);
  made.Keep = true;
  converterLock.Release();
  runLock.Release();
  FinishRun();
}

void TMainForm::Step(TInstallStep AStep, int ARow) {
  if (OnInstallStep) OnInstallStep(AStep, ARow);
}

bool TMainForm::WaitForConverter(Platform::TNamedMutex& ALock) {
  QElapsedTimer waited;
  waited.start();
  while (!ALock.TryAcquire()) {
    if (FCancelled) throw Platform::EAbort();
    if (waited.elapsed() >= ConverterWaitTimeout) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(50);
  }
  return true;
}

void TMainForm::InstallStaged(std::vector<std::unique_ptr<Updater::TStagedFile>>& AStaged) {
  const std::string folder = FProgramFolder.toStdString();
  // The journal is on the disk before the first change, so that the next start of either
  // program can complete or roll back a swap that a crash cut short.
  Updater::TJournal journal;
  journal.NewVersion = FList.NewVersion;
  for (const auto& file : AStaged) journal.Rows.push_back(file->JournalRow());
  std::string error;
  if (!AStaged.empty() && !Updater::WriteJournal(folder, journal, error)) Fail(error);
  Step(TInstallStep::JournalWritten, -1);
  // Any failure puts every row already replaced back, so that no release is left half installed.
  const auto putBack = [&] {
    if (!Updater::RollBackInstall(folder, journal))
      Fail("The installed files could not all be put back; they are put right at the next start.");
  };
  for (int row = 0; row < static_cast<int>(AStaged.size()); ++row) {
    const auto failedBackup = [&](const std::string& AWhy) {
      putBack();
      ui->btn_Update->setEnabled(true);
      Fail("Unable to create backup file. " + AWhy);
    };
    if (std::string why; !AStaged[row]->StartBackup(LinkAt, why)) failedBackup(why);
    if (AStaged[row]->BackupIsCopy()) Step(TInstallStep::BackupCopied, row);
    if (std::string why; !AStaged[row]->FinishBackup(why)) failedBackup(why);
    Step(TInstallStep::BackupMade, row);
    if (!AStaged[row]->Replace()) {
      putBack();
      throw Platform::EAbort();
    }
    Step(TInstallStep::Replaced, row);
  }
}

void TMainForm::FinishRun() {
  // Every file is in place: whatever happens now, closing has nothing to abandon.
  FInstalled = true;
  // A failed write leaves the journal, so that the next start records the version.
  WriteInstalledVersion(FNewVersion);
  Updater::RemoveJournal(FProgramFolder.toStdString());
  Step(TInstallStep::VersionWritten, -1);
  const int answer = Platform::ShowMessageBox(
      this, QStringLiteral("Orvelle Video Converter"),
      QStringLiteral("Congratulations. Your copy is completely updated.\r\rWould you like to launch it now?"),
      Platform::TMsgIcon::Information, Platform::TMsgButtons::YesNo);
  if (answer == Platform::mrYes && !Platform::StartProgram(FProgramFolder + QString::fromLatin1(ConverterName)))
    ShowError(QStringLiteral("Unable to start ") + QString::fromLatin1(ConverterName));
  Platform::RequestApplicationExit();
}

bool TMainForm::DownloadFile(Updater::TStagedFile& AFile) {
  std::string error;
  if (!AFile.CreateTemp(error)) Fail(error);
  IdHTTP1.MaxBytes = AFile.Entry().Size;
  // However slow or silent the server, a download ends: a deadline from the signed size at the
  // slowest speed taken, and that speed as a minimum over every stretch of MinimumSpeedTime.
  IdHTTP1.TotalTimeout = static_cast<int>(
      std::min<int64_t>(DownloadTimeBase + AFile.Entry().Size * 1000 / std::max<int64_t>(MinimumSpeed, 1), INT32_MAX));
  IdHTTP1.LowSpeedLimit = MinimumSpeed;
  IdHTTP1.LowSpeedTime = MinimumSpeedTime;
  const bool received = IdHTTP1.Get(AFile.Entry().URL, [&](const char* AData, size_t ASize) {
    return AFile.Write(AData, ASize);
  });
  if (!received && !AFile.WriteError().empty() && !FCancelled) {
    // A full disk, say: the user must know why the run stopped.
    const std::string why = AFile.WriteError();
    AFile.Discard();
    Fail(why);
  }
  if (!received || FCancelled || !AFile.Finish(error)) {
    AFile.Discard();
    return false;
  }
  return true;
}

void TMainForm::IdHTTP1WorkBegin(int64_t ACountMax) {
  try {
    ui->PB_Whole->SetProgress(0);
    ui->PB_Whole->SetMaxValue(ACountMax > 0 ? ACountMax : 0);
  } catch (...) {
  }
}

void TMainForm::IdHTTP1Work(int64_t ACount) {
  try {
    QCoreApplication::processEvents();
    if (FCancelled) IdHTTP1.Disconnect();
    ui->PB_Whole->SetProgress(ACount);
    SetDownloadsCell(FFileIndex, ACount);
  } catch (...) {
  }
}

void TMainForm::IdHTTP1WorkEnd() {
  if (FCancelled) throw Platform::EAbort();
}
