#include "app/DMUnit.h"

#include "app/FormBinding.h"
#include "app/PublicFunctionUnit.h"
#include "app/ShowLiveUpdateUnit.h"
#include "app/WindowPlacement.h"
#include "platform/Application.h"
#include "platform/HttpClient.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "platform/UpdateSignature.h"

#include <QFile>
#include <memory>
#include <stdexcept>

TDM* DM = nullptr;

namespace {

const QString Caption = QStringLiteral("Orvelle Video Converter");

// The update list and its signature are small; anything longer is not an update list.
constexpr int64_t MaxListBytes = 1 << 20;

// Frees the wait window on every way out of a check, also when the check raises.
struct TWaitWindow {
  std::unique_ptr<TShowLiveUpdateForm> Form;
  explicit TWaitWindow(bool AShow) {
    if (!AShow) return;
    Form = std::make_unique<TShowLiveUpdateForm>();
    ShowLiveUpdateForm = Form.get();
    Form->show();
    PaintNow(Form.get());
  }
  void Release() { Form.reset(); }
};

}  // namespace

bool IsNewerVersion(const QString& ARelease, const QString& AInstalled) {
  const QByteArray release = ARelease.toUtf8();
  const QByteArray installed = AInstalled.toUtf8();
  return std::lexicographical_compare(installed.begin(), installed.end(), release.begin(), release.end(),
                                      [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); });
}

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
  if (AppSettings.CheckUpdate) CheckForUpdate(false);
}

void TDM::CheckForUpdate(bool AInteractive) {
  TWaitWindow wait(AInteractive);
  const bool newer = IsNewerVersionAvailable();
  wait.Release();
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
  const QString base = UpdateFolderURL();
  const QString listFile = ProgramFolder + QString::fromLatin1(Platform::UpdateListName);
  const QString signatureFile = ProgramFolder + QString::fromLatin1(Platform::UpdateSignatureName);
  if (!DownloadFile(base + QString::fromLatin1(Platform::UpdateListName), listFile)) {
    LastCheckError = QStringLiteral("The update list could not be downloaded.");
    return false;
  }
  // A list that is not signed by the trusted key is never offered.
  if (!DownloadFile(base + QString::fromLatin1(Platform::UpdateSignatureName), signatureFile)) {
    LastCheckError = QStringLiteral("The update list's signature could not be downloaded.");
    return false;
  }
  std::string error;
  if (!Platform::VerifyUpdateListInFolder(ProgramFolder.toStdString(), error)) {
    LastCheckError = QString::fromStdString(error);
    return false;
  }
  const Platform::TIniFile list = Platform::TIniFile::FromFile(listFile.toStdString());
  const QString release = QString::fromStdString(list.ReadString("Version", "Ver", ""));
  return IsNewerVersion(release, ReadInstalledVersion());
}

bool TDM::DownloadFile(const QString& AURL, const QString& AFileName) {
  QFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw std::runtime_error("Cannot create file \"" + AFileName.toStdString() + "\". " + file.errorString().toStdString());
  Platform::THttpClient http;
  http.ReadTimeout = 5000;
  http.MaxBytes = MaxListBytes;
  const bool ok = http.Get(AURL.toStdString(), [&file](const char* AData, size_t ASize) {
    return file.write(AData, static_cast<qint64>(ASize)) == static_cast<qint64>(ASize);
  });
  file.close();
  return ok;
}

QString TDM::ReadInstalledVersion() { return ::ReadInstalledVersion(); }
