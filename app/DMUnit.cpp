#include "app/DMUnit.h"

#include "app/Leftovers.h"
#include "app/ShowLiveUpdateUnit.h"
#include "platform/Application.h"
#include "platform/HttpClient.h"
#include "platform/MessageBox.h"
#include "platform/RegularFile.h"
#include "platform/UpdateSignature.h"
#include "shared/FormBinding.h"
#include "shared/PublicFunctionUnit.h"
#include "shared/UpdateJournal.h"
#include "shared/UpdateList.h"
#include "shared/WindowPlacement.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <memory>
#include <stdexcept>

TDM* DM = nullptr;

namespace {

const QString Caption = QStringLiteral("Orvelle Video Converter");

// The update list and its signature are small; anything longer is not an update list, nor read as one.
constexpr int64_t MaxListBytes = static_cast<int64_t>(Platform::SmallFileLimit);

// Frees the wait window on every way out of a check, also when the check raises.
struct TWaitWindow {
  std::unique_ptr<TShowLiveUpdateForm> Form;
  explicit TWaitWindow(bool AShow) {
    if (!AShow) return;
    Form = std::make_unique<TShowLiveUpdateForm>();
    ShowLiveUpdateForm = Form.get();
    // The check keeps the windows alive while it waits; no other window may start a second one.
    Form->setWindowModality(Qt::ApplicationModal);
    Form->show();
    PaintNow(Form.get());
  }
  void Release() { Form.reset(); }
};

}  // namespace

TDM::TDM(QObject* AOwner) : QObject(AOwner), ProgramFolder(Platform::ProgramFolder()) {
  setObjectName(QStringLiteral("DM"));
  FViewImageList = {QIcon(QStringLiteral(":/trevacon/rowicon0")), QIcon(QStringLiteral(":/trevacon/rowicon1"))};
  Guarded([this] { DataModuleCreate(); });
}

TDM::~TDM() {
  DataModuleDestroy();
  if (DM == this) DM = nullptr;
}

void TDM::DataModuleCreate() {
  RemoveStartLeftovers(ProgramFolder);
  if (AppSettings.CheckUpdate) CheckForUpdate(false);
}

void TDM::CheckForUpdate(bool AInteractive) {
  if (FChecking) return;
  FChecking = true;
  FAbandoned = false;
  const std::unique_ptr<bool, void (*)(bool*)> checking(&FChecking, [](bool* AFlag) { *AFlag = false; });
  TWaitWindow wait(AInteractive);
  FWaitWindow = wait.Form.get();
  const bool newer = IsNewerVersionAvailable();
  FWaitWindow = nullptr;
  wait.Release();
  // The user closed the wait window: the check is abandoned without a word.
  if (FAbandoned) return;
  if (newer) {
    OfferUpdate();
  } else if (AInteractive) {
    Platform::ShowMessageBox(nullptr, Caption,
                             QStringLiteral("There are no updates available at this time.\r"
                                            "Your Orvelle Video Converter is up-to-date."),
                             Platform::TMsgIcon::Information, Platform::TMsgButtons::OK);
  }
}

void TDM::OfferUpdate() {
  const int answer = Platform::ShowMessageBox(
      nullptr, Caption,
      QStringLiteral("A newer version of Orvelle Video Converter is available, Velmora will shut down to install the "
                     "newer version.\rWould you like to update now?"),
      Platform::TMsgIcon::Information, Platform::TMsgButtons::YesNo);
  if (answer != Platform::mrYes) return;
  // The converter ends only when the updater has really been started.
  if (!Platform::StartProgram(ProgramFolder + QStringLiteral("vlUpdate"))) {
    Platform::ShowMessageBox(nullptr, Caption,
                             QStringLiteral("The updater vlUpdate could not be started from ") + ProgramFolder + u'.',
                             Platform::TMsgIcon::Error, Platform::TMsgButtons::OK);
    return;
  }
  FExitRequested = true;
  Platform::RequestApplicationExit();
}

bool TDM::IsNewerVersionAvailable() {
  LastCheckError.clear();
  FCheckClock.start();
  const QString base = UpdateFolderURL();
  const QString listFile = ProgramFolder + QString::fromLatin1(Platform::UpdateListName);
  const QString signatureFile = ProgramFolder + QString::fromLatin1(Platform::UpdateSignatureName);
  std::string list, signature, key;
  if (!Fetch(base + QString::fromLatin1(Platform::UpdateListName), listFile, &list)) {
    LastCheckError = QStringLiteral("The update list could not be downloaded: ") + LastCheckError;
    return false;
  }
  // A list that is not signed by the trusted key is never offered.
  if (!Fetch(base + QString::fromLatin1(Platform::UpdateSignatureName), signatureFile, &signature)) {
    LastCheckError = QStringLiteral("The update list's signature could not be downloaded: ") + LastCheckError;
    return false;
  }
  if (!Platform::ReadSmallFile(ProgramFolder.toStdString() + Platform::UpdatePublicKeyName, key)) {
    LastCheckError = QStringLiteral("The update key is missing.");
    return false;
  }
  // The bytes that arrived are checked, with the updater's own rules, so that nothing is offered
  // that the updater would refuse.
  const Updater::TUpdateList checked = Updater::CheckUpdateList(
      list, signature, key, ProgramFolder.toStdString(), base.toStdString(), ReadInstalledVersion().toStdString());
  LastCheckError = QString::fromStdString(checked.Error);
  return checked.Error.empty();
}

int TDM::RemainingCheckTime() const {
  const qint64 left = FCheckClock.isValid() ? CheckTimeout - FCheckClock.elapsed() : CheckTimeout;
  return static_cast<int>(std::max<qint64>(left, 1));
}

bool TDM::DownloadFile(const QString& AURL, const QString& AFileName) {
  FCheckClock.invalidate();
  return Fetch(AURL, AFileName, nullptr);
}

bool TDM::Fetch(const QString& AURL, const QString& AFileName, std::string* ABytes) {
  const QFileInfo target(AFileName);
  Updater::TReplacingFile file;
  std::string error;
  if (!file.Create(target.absolutePath().toStdString() + "/", target.fileName().toStdString(), error))
    throw std::runtime_error("Cannot create file \"" + AFileName.toStdString() + "\". " + error);
  Platform::THttpClient http;
  http.ReadTimeout = 5000;
  http.MaxBytes = MaxListBytes;
  http.TotalTimeout = RemainingCheckTime();
  if (FWaitWindow) {
    http.OnPoll = [this, &http] {
      QCoreApplication::processEvents();
      if (!FWaitWindow || !FWaitWindow->isVisible()) {
        FAbandoned = true;
        http.Disconnect();
      }
    };
  }
  const bool ok = http.Get(AURL.toStdString(), [&](const char* AData, size_t ASize) {
    if (ABytes) ABytes->append(AData, ASize);
    return file.Write(AData, ASize);
  });
  LastCheckError = QString::fromStdString(http.LastError);
  // What arrived takes the name also after a failure: a partial list never verifies.
  if (!file.Commit(error)) {
    LastCheckError = QString::fromStdString(error);
    return false;
  }
  return ok;
}

QString TDM::ReadInstalledVersion() { return ::ReadInstalledVersion(); }
