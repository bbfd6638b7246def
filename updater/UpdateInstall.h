// One listed file on its way in: downloaded into a fresh temporary file in its target's folder,
// checked against the signed size and SHA-256, and only then swapped in: the installed file gets
// its backup as a second name (a hard link), then the checked file is renamed over the name, so
// that the name always holds a whole file, old or new. Where the file system refuses links (FAT,
// exFAT, some network mounts), the backup is a copy, flushed under a temporary name and renamed
// to the backup's name only when whole, so that the name still never goes missing.
// Every path is walked from the program folder without following a symbolic link.
#pragma once

#include "platform/UpdateSignature.h"
#include "shared/UpdateJournal.h"
#include "shared/UpdateList.h"

#include <functional>
#include <string>
#include <vector>

namespace Updater {

// Makes a second name for a file, as linkat(2) does (it is the default); tests give one that refuses.
using TLinkAt = std::function<int(int AFromDir, const char* AFrom, int AToDir, const char* ATo, int AFlags)>;

class TStagedFile {
public:
  explicit TStagedFile(TUpdateEntry AEntry) : FEntry(std::move(AEntry)) {}
  ~TStagedFile();
  TStagedFile(const TStagedFile&) = delete;
  TStagedFile& operator=(const TStagedFile&) = delete;

  const TUpdateEntry& Entry() const { return FEntry; }

  // Opens the target's folder below AProgramFolder, creating missing folders (noted in
  // MadeFoldersName, so that an abandoned run can take them away again).
  bool OpenTarget(const std::string& AProgramFolder, std::string& AError);
  bool InstalledExists() const;
  // The installed file is already the listed one (size and hash).
  bool InstalledMatches() const;

  bool CreateTemp(std::string& AError);
  // Appends downloaded bytes; false when they cannot be written (WriteError says why) or exceed
  // the signed size.
  bool Write(const char* AData, size_t ASize);
  int64_t Written() const { return FWritten; }
  // The system's reason when the temporary file could not take the bytes (a full disk, say).
  const std::string& WriteError() const { return FWriteError; }
  // Closes the temporary file and checks it; gives it the listed mode when it passes.
  bool Finish(std::string& AError);

  // The row as the install journal records it (before MakeBackup).
  TJournalRow JournalRow() const;
  // Starts the installed file's (if any) backup: its backup name as a second link through ALink,
  // or, where the file system refuses links, a flushed copy under a temporary name that
  // FinishBackup then gives the backup's name. The name stays throughout. False with the
  // backup's name and the system's reason in AError when neither can be made.
  bool StartBackup(const TLinkAt& ALink, std::string& AError);
  // The backup is a copy that waits for its name.
  bool BackupIsCopy() const { return !FBackupTemp.empty(); }
  bool FinishBackup(std::string& AError);
  // Renames the checked file over the row's name.
  bool Replace();
  // Deletes the temporary files (download and backup copy), if there are any.
  void Discard();
  bool HasTemp() const { return !FTempName.empty(); }

private:
  std::string BaseName() const;
  std::string BackupBaseName() const;
  bool CopyToTemp(std::string& AError);
  void DiscardBackupCopy();

  TUpdateEntry FEntry;
  int FDirFd = -1;
  int FTempFd = -1;
  std::string FTempName;
  std::string FBackupTemp;
  int64_t FWritten = 0;
  bool FChecked = false;
  bool FExisted = false;
  std::string FWriteError;
  std::vector<std::string> FMadeFolders;
  Platform::TSha256 FHash;
};

}  // namespace Updater
