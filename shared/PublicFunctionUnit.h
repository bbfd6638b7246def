// The converter's settings record and the helpers that both programs' windows share: loading a
// hover picture by name, opening an address, and the update server's places.
#pragma once

#include "platform/SingleInstance.h"
#include "shared/UpdateJournal.h"

#include <QString>
#include <stdexcept>
#include <string>

class QLabel;

// One field per value of the settings key, in the key's order.
struct TMyRegistryInfo {
  bool CheckUpdate = false;
  QString HelpURL;
  QString HomePage;
  QString Version;
  bool VerNumDLL = false;
  bool ThreadMode = false;
  int ThreadCount = 0;
  int LogLevel = 0;
  int ThreadPriority = 0;
  int RealVideo_Decoder = 0;
  bool OverwriteExistingFile = false;
  // The update server's base address, shared by the converter and the updater.
  QString UpdateServer;
};

extern TMyRegistryInfo AppSettings;

inline constexpr const char* SettingsKey = "\\Software\\Orvelle Video Converter";
inline constexpr const char* DefaultUpdateServer = "http://www.orvelle.com";
inline constexpr const char* UpdateFolderPath = "/products/multimedia/orvelle-video-converter/update/";

// Fills AppSettings from the settings key, writing every missing value with its default.
// Errors of the registry layer are not caught.
void LoadSettings();

// The update folder's address: the update server's base address (read from the settings key
// afresh, its default when missing or empty) followed by the update folder's path.
QString UpdateFolderURL();

// The installed version: the text value "Version", empty when the key or value is missing.
QString ReadInstalledVersion();
// Records the installed version under the settings key, creating the key when missing; nothing is
// written when the key cannot be opened. A failed write raises the registry layer's error.
void WriteInstalledVersion(const QString& AVersion);

// The folder of the settings file (whether they exist or not).
std::string SettingsFolder();
// The lock that one running converter holds, in the settings folder: two starts that share the
// settings and what is noted beside them (one home, two sessions or users) find each other there.
inline constexpr const char* ConverterLockName = "Orvelle Video Converter";

// The lock that one running updater holds while it fetches and installs.
inline constexpr const char* UpdaterRunLockName = "vlUpdate";
// Held by the converter's start, around the run lock, while it tidies the program folder, so
// that an updater that finds the run lock taken can tell who holds it.
inline constexpr const char* UpdateTidyLockName = "vlUpdate.tidy";

// The converter's hold on the program folder while its start tidies what updates left: no
// updater runs meanwhile, and one that tries learns that the converter holds it.
class TStartTidyLock {
public:
  bool TryAcquire() { return FTidy.TryAcquire() && FRun.TryAcquire(); }

private:
  // Released newest first: the run lock goes before the mark of who held it.
  Platform::TNamedMutex FTidy{UpdateTidyLockName};
  Platform::TNamedMutex FRun{UpdaterRunLockName};
};

enum class TRunLockHolder { Nobody, ConvertersStart, Updater };
// Takes the updater's run lock into ARunLock; Nobody when it is held now, else who holds it.
TRunLockHolder AcquireUpdaterRunLock(Platform::TNamedMutex& ARunLock);

// Completes or rolls back an install that a crash or a kill interrupted in AProgramFolder (the
// install journal tells), so that the folder holds one whole release; a journal that no run of
// the updater could have written is left as it is. Nothing is done while an updater holds its
// run lock, unless the caller is that updater (AHoldsRunLock).
Updater::TRecoveryResult RecoverInterruptedUpdate(const QString& AProgramFolder, bool AHoldsRunLock = false);
// The same, and then the temporary files and made folders of a killed updater's download go, so
// that they do not wait for an update run that the user may never start. Nothing is done while an
// updater runs, and nothing is removed while an install journal is still left to put right.
void RemoveUpdateLeftovers(const QString& AProgramFolder);

class EResNotFound : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Registers the programs' pictures (once); every user of a picture resource calls it first.
void InitPictures();

// Loads the picture resource AName of type AType (names compare without regard to case) into
// AImage. A missing resource raises EResNotFound and leaves the picture as it was.
void LoadButtonImage(QLabel* AImage, const QString& AName, const QString& AType);

// Opens a web address or a file through the desktop; failures are ignored.
void OpenURL(const QString& AAddress);
