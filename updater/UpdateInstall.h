// One listed file on its way in: downloaded into a fresh temporary file in its target's folder,
// checked against the signed size and SHA-256, and only then swapped in with a backup.
// Every path is walked from the program folder without following a symbolic link.
#pragma once

#include "platform/UpdateSignature.h"
#include "updater/UpdateList.h"

#include <string>

namespace Updater {

class TStagedFile {
public:
  explicit TStagedFile(TUpdateEntry AEntry) : FEntry(std::move(AEntry)) {}
  ~TStagedFile();
  TStagedFile(const TStagedFile&) = delete;
  TStagedFile& operator=(const TStagedFile&) = delete;

  const TUpdateEntry& Entry() const { return FEntry; }

  // Opens the target's folder below AProgramFolder, creating missing folders.
  bool OpenTarget(const std::string& AProgramFolder, std::string& AError);
  bool InstalledExists() const;
  // The installed file is already the listed one (size and hash).
  bool InstalledMatches() const;

  bool CreateTemp(std::string& AError);
  // Appends downloaded bytes; false when they cannot be written or exceed the signed size.
  bool Write(const char* AData, size_t ASize);
  int64_t Written() const { return FWritten; }
  // Closes the temporary file and checks it; gives it the listed mode when it passes.
  bool Finish(std::string& AError);

  enum class TInstallResult { Done, BackupFailed, MoveFailed };
  // Renames the installed file (if any) to its backup and the checked file into its place.
  TInstallResult Install();
  // Deletes the temporary file, if there is one.
  void Discard();
  bool HasTemp() const { return !FTempName.empty(); }

private:
  std::string BaseName() const;
  std::string BackupBaseName() const;

  TUpdateEntry FEntry;
  int FDirFd = -1;
  int FTempFd = -1;
  std::string FTempName;
  int64_t FWritten = 0;
  bool FChecked = false;
  Platform::TSha256 FHash;
};

}  // namespace Updater
