/*
 * Keeps the program's settings in the global AppSettings, backed by a registry key, and holds
 * helpers for updates and button pictures. LoadSettings walks the SettingValues table: each value
 * present under the key is read into its member, and each missing one is written with its default.
 * The update helpers coordinate with updater runs through named mutexes. RemoveUpdateLeftovers
 * first recovers an interrupted install and deletes temporary files only when no journal remains.
 */
#include "shared/PublicFunctionUnit.h"

#include "platform/Registry.h"
#include "shared/UpdateList.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QUrl>
#include <variant>

TMyRegistryInfo AppSettings;

// Q_INIT_RESOURCE is called from a plain file-scope function because the macro cannot be used
// inside a namespace.
static void RegisterPictures() { Q_INIT_RESOURCE(orvelle_pictures); }

void InitPictures() {
  // A static initialiser runs only once, so the resources are registered a single time however
  // often InitPictures is called.
  static const bool registered = (RegisterPictures(), true);
  (void)registered;
}

namespace {

using TField = std::variant<bool TMyRegistryInfo::*, int TMyRegistryInfo::*, QString TMyRegistryInfo::*>;
using TDefault = std::variant<bool, int, const char*>;

// Each row gives a registry value name, the AppSettings member it fills, and the default written
// when the value is absent. The default's alternative must match the member's type, because
// WriteDefault reads it with std::get.
struct TSettingValue {
  const char* Name;
  TField Field;
  TDefault Default;
};

const TSettingValue SettingValues[] = {
    {"CheckUpdate", &TMyRegistryInfo::CheckUpdate, true},
    {"HelpURL", &TMyRegistryInfo::HelpURL, "http://www.orvelle.com/products/multimedia/orvelle-video-converter/help/"},
    {"HomePage", &TMyRegistryInfo::HomePage, "http://www.orvelle.com/products/multimedia/orvelle-video-converter/"},
    {"Version", &TMyRegistryInfo::Version, "2010.1.2"},
    {"VerNumDLL", &TMyRegistryInfo::VerNumDLL, true},
    {"ThreadMode", &TMyRegistryInfo::ThreadMode, true},
    {"ThreadCount", &TMyRegistryInfo::ThreadCount, 1},
    {"LogLevel", &TMyRegistryInfo::LogLevel, 2},
    {"ThreadPriority", &TMyRegistryInfo::ThreadPriority, 3},
    {"RealVideo_Decoder", &TMyRegistryInfo::RealVideo_Decoder, 0},
    {"OverwriteExistingFile", &TMyRegistryInfo::OverwriteExistingFile, false},
    {"UpdateServer", &TMyRegistryInfo::UpdateServer, DefaultUpdateServer},
};

void ReadValue(Platform::TRegistry& AReg, const TSettingValue& AValue) {
  const QString name = QString::fromLatin1(AValue.Name);
  // The member's type picks the registry reader at compile time, so adding a row needs no extra
  // code.
  std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(AppSettings.*member)>;
        if constexpr (std::is_same_v<T, bool>)
          AppSettings.*member = AReg.ReadBool(name);
        else if constexpr (std::is_same_v<T, int>)
          AppSettings.*member = AReg.ReadInteger(name);
        else
          AppSettings.*member = AReg.ReadString(name);
      },
      AValue.Field);
}

void WriteDefault(Platform::TRegistry& AReg, const TSettingValue& AValue) {
  const QString name = QString::fromLatin1(AValue.Name);
  std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(AppSettings.*member)>;
        if constexpr (std::is_same_v<T, bool>) {
          AppSettings.*member = std::get<bool>(AValue.Default);
          AReg.WriteBool(name, AppSettings.*member);
        } else if constexpr (std::is_same_v<T, int>) {
          AppSettings.*member = std::get<int>(AValue.Default);
          AReg.WriteInteger(name, AppSettings.*member);
        } else {
          AppSettings.*member = QString::fromUtf8(std::get<const char*>(AValue.Default));
          AReg.WriteString(name, AppSettings.*member);
        }
      },
      AValue.Field);
}

}  // namespace

void LoadSettings() {
  Platform::TRegistry reg;
  // When the key cannot be opened, nothing is read and AppSettings keeps its previous values;
  // CloseKey still runs.
  if (reg.OpenKey(QString::fromLatin1(SettingsKey), true)) {
    for (const TSettingValue& value : SettingValues) {
      if (reg.ValueExists(QString::fromLatin1(value.Name)))
        ReadValue(reg, value);
      else
        WriteDefault(reg, value);
    }
  }
  reg.CloseKey();
}

QString UpdateFolderURL() {
  QString base;
  Platform::TRegistry reg;
  if (reg.OpenKeyReadOnly(QString::fromLatin1(SettingsKey)) && reg.ValueExists(QStringLiteral("UpdateServer")))
    base = reg.ReadString(QStringLiteral("UpdateServer")).trimmed();
  if (base.isEmpty()) base = QString::fromLatin1(DefaultUpdateServer);
  while (base.endsWith(u'/')) base.chop(1);
  return base + QString::fromLatin1(UpdateFolderPath);
}

QString ReadInstalledVersion() {
  Platform::TRegistry reg;
  // Returns an empty string when either the key or the value is missing.
  if (!reg.OpenKeyReadOnly(QString::fromLatin1(SettingsKey)) || !reg.ValueExists(QStringLiteral("Version")))
    return {};
  return reg.ReadString(QStringLiteral("Version"));
}

void WriteInstalledVersion(const QString& AVersion) {
  Platform::TRegistry reg;
  if (reg.OpenKey(QString::fromLatin1(SettingsKey), true)) reg.WriteString(QStringLiteral("Version"), AVersion);
  reg.CloseKey();
}

std::string SettingsFolder() {
  return QFileInfo(Platform::TRegistry::KeyFile(QString::fromLatin1(SettingsKey))).absolutePath().toStdString();
}

TRunLockHolder AcquireUpdaterRunLock(Platform::TNamedMutex& ARunLock) {
  // Getting the run lock at once means nobody held it. If the tidy lock cannot be taken, a
  // converter start holds it. With the tidy lock held, a second failure to get the run lock can
  // only mean an updater holds it. When the result is Nobody, the caller now holds ARunLock.
  if (ARunLock.TryAcquire()) return TRunLockHolder::Nobody;
  Platform::TNamedMutex tidy(UpdateTidyLockName);
  if (!tidy.TryAcquire()) return TRunLockHolder::ConvertersStart;
  // While this holds the mark, no converter's start can hold the run lock: whoever does is an updater.
  return ARunLock.TryAcquire() ? TRunLockHolder::Nobody : TRunLockHolder::Updater;
}

Updater::TRecoveryResult RecoverInterruptedUpdate(const QString& AProgramFolder, bool AHoldsRunLock) {
  Platform::TNamedMutex runLock(UpdaterRunLockName);
  // If the caller does not already hold the run lock and cannot take it, recovery returns an empty
  // result.
  if (!AHoldsRunLock && !runLock.TryAcquire()) return {};  // that updater finishes its own install
  const Updater::TJournalOrigin origin{UpdateFolderPath, ReadInstalledVersion().toStdString()};
  // The callback records the recovered version and reports false when writing it throws.
  return Updater::RecoverInstall(AProgramFolder.toStdString(), origin, [](const std::string& AVersion) {
    try {
      WriteInstalledVersion(QString::fromStdString(AVersion));
      return true;
    } catch (const std::exception&) {
      return false;  // the journal stays, and the next start tries again
    }
  });
}

void RemoveUpdateLeftovers(const QString& AProgramFolder) {
  // Held throughout, so that no updater starts a download while its files are being removed.
  TStartTidyLock hold;
  // If the lock is held elsewhere, this start tidies nothing.
  if (!hold.TryAcquire()) return;
  RecoverInterruptedUpdate(AProgramFolder, true);
  const std::string folder = AProgramFolder.toStdString();
  // A journal that is still present means the install is not yet recovered, so its files are left
  // alone.
  if (Updater::JournalExists(folder)) return;
  // The temporary files lie in the folders of the list that the killed run fetched.
  const Updater::TUpdateList list = Updater::LoadSignedList(folder, UpdateFolderPath);
  Updater::RemoveDebris(folder, Updater::TempFolders(list));
}

void LoadButtonImage(QLabel* AImage, const QString& AName, const QString& AType) {
  // The resources carry lower-case names, so any spelling of a name finds its picture.
  InitPictures();
  // For example, AName "Play.PNG" and AType "Buttons" give ":/buttons/play.png".
  const QString path = u":/"_qs + AType.toLower() + u'/' + AName.toLower();
  QPixmap picture;
  // A missing or unloadable picture throws EResNotFound and leaves the label unchanged.
  if (!QFile::exists(path) || !picture.load(path)) throw EResNotFound("Resource " + AName.toStdString() + " not found");
  AImage->clear();
  AImage->setPixmap(picture);
}

void OpenURL(const QString& AAddress) {
  // Text containing "://" is opened as a URL; anything else is treated as a local file path.
  const QUrl url = AAddress.contains(QStringLiteral("://")) ? QUrl(AAddress) : QUrl::fromLocalFile(AAddress);
  QDesktopServices::openUrl(url);
}
