// TMainForm's update run: the list, the downloads, the swap, the version and the relaunch.
#include "app/PublicFunctionUnit.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/SingleInstance.h"
#include "ui_MainUnit.h"
#include "updater/MainUnit.h"
#include "updater/UpdateInstall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <stdexcept>

namespace {

constexpr const char* ConverterName = "Trevacon";
constexpr const char* ConverterLockName = "Orvelle Video Converter";
constexpr const char* RunLockName = "vlUpdate";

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

  Platform::TNamedMutex runLock(RunLockName);
  if (!runLock.TryAcquire()) {
    ui->btn_Update->setEnabled(true);
    Fail("Another copy of the updater is already running.");
  }
  // First every file is fetched and checked; nothing installed is touched before all have passed.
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
  Platform::TNamedMutex converterLock(ConverterLockName);
  if (!WaitForConverter(converterLock)) {
    ui->btn_Update->setEnabled(true);
    Fail("Orvelle Video Converter is still running. Close it, then click Update.");
  }
  InstallStaged(staged);
  converterLock.Release();
  runLock.Release();
  FinishRun();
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
  using TResult = Updater::TStagedFile::TInstallResult;
  for (auto& file : AStaged) {
    switch (file->Install()) {
      case TResult::Done: break;
      case TResult::BackupFailed:
        // Rows before this one stay installed; a new run skips them, since they match the list.
        ui->btn_Update->setEnabled(true);
        Fail("Unable to create backup file.");
      case TResult::MoveFailed: throw Platform::EAbort();
    }
  }
}

void TMainForm::FinishRun() {
  Platform::TRegistry reg;
  if (reg.OpenKey(QString::fromLatin1(SettingsKey), true)) reg.WriteString(QStringLiteral("Version"), FNewVersion);
  reg.CloseKey();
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
  const bool received = IdHTTP1.Get(AFile.Entry().URL, [&](const char* AData, size_t ASize) {
    return AFile.Write(AData, ASize);
  });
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
