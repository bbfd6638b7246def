/*
 * Takes one listed file from download to install: OpenTarget opens the target's folder and notes
 * whether a file is already there; CreateTemp, Write and Finish fill a temporary file in that
 * folder, hashing as they go, then compare size and SHA-256 with the entry; StartBackup and
 * FinishBackup give the installed file its backup name; Replace renames the checked file over the
 * name. Every name is resolved against the folder descriptor FDirFd kept by OpenTarget. Discard,
 * also run by the destructor, deletes whatever temporary files remain.
 */
#include "updater/UpdateInstall.h"

#include "platform/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Updater {

namespace {

// Must be called right after the failing call, before anything else can change errno.
std::string SysError(const std::string& AWhat) { return AWhat + ": " + std::strerror(errno); }

}  // namespace

// Discard unlinks relative to FDirFd, so it has to run before that descriptor is closed.
TStagedFile::~TStagedFile() {
  Discard();
  if (FDirFd >= 0) ::close(FDirFd);
}

std::string TStagedFile::BaseName() const { return BaseOf(FEntry.Name); }

std::string TStagedFile::BackupBaseName() const { return BaseOf(FEntry.BackupName); }

bool TStagedFile::OpenTarget(const std::string& AProgramFolder, std::string& AError) {
  const int fd = OpenFolderAt(AProgramFolder, ParentOf(FEntry.Name), &FMadeFolders, AError);
  if (fd < 0) return false;
  struct stat st {};
  // A missing name passes, because fstatat fails and the file counts as new; only something
  // present that is not a regular file is refused, and a symbolic link is never followed.
  if (::fstatat(fd, BaseName().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return AError = FEntry.Name + (S_ISDIR(st.st_mode) ? ": a folder stands at the file's name" : ": not a plain file"),
           false;
  }
  FDirFd = fd;
  // Taken once here; StartBackup relies on it to skip the backup for a file that is new.
  FExisted = InstalledExists();
  return true;
}

bool TStagedFile::InstalledExists() const {
  struct stat st {};
  return FDirFd >= 0 && ::fstatat(FDirFd, BaseName().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TStagedFile::InstalledMatches() const {
  int64_t size = -1;
  std::string hash;
  // size starts at -1, so a failed hash can never match the listed size.
  return FDirFd >= 0 && HashFileAt(FDirFd, BaseName(), size, hash) && size == FEntry.Size && hash == FEntry.Sha256;
}

bool TStagedFile::CreateTemp(std::string& AError) {
  Discard();
  FTempFd = CreateTempAt(FDirFd, FTempName, AError);
  if (FTempFd < 0) return AError = FEntry.Name + ": " + AError, false;
  FWritten = 0;
  FChecked = false;
  FWriteError.clear();
  FHash = Platform::TSha256();
  return true;
}

bool TStagedFile::Write(const char* AData, size_t ASize) {
  // Bytes past the signed size are refused before any is written: with Size 100 and 90 written, a
  // 20-byte chunk is rejected whole.
  if (FTempFd < 0 || FWritten + static_cast<int64_t>(ASize) > FEntry.Size) return false;
  size_t done = 0;
  while (done < ASize) {
    const ssize_t n = ::write(FTempFd, AData + done, ASize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns zero is reported as a full disk.
      FWriteError = "Unable to write " + FEntry.Name + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // The hash is fed only after every byte is on the file, so the hash and FWritten always cover
  // the same bytes.
  FHash.Update(AData, ASize);
  FWritten += static_cast<int64_t>(ASize);
  return true;
}

bool TStagedFile::Finish(std::string& AError) {
  if (FTempFd < 0) return AError = FEntry.Name + ": nothing downloaded", false;
  bool ok = ::fchmod(FTempFd, static_cast<mode_t>(FEntry.Mode)) == 0 && ::fsync(FTempFd) == 0;
  // The file is closed even when fchmod or fsync failed; FTempName stays so that Discard can still
  // delete it.
  ok = ::close(FTempFd) == 0 && ok;
  FTempFd = -1;
  if (!ok) return AError = SysError(FEntry.Name), false;
  if (FWritten != FEntry.Size) return AError = FEntry.Name + ": size differs from the update list", false;
  if (FHash.FinalHex() != FEntry.Sha256) return AError = FEntry.Name + ": checksum differs from the update list", false;
  FChecked = true;
  return true;
}

TJournalRow TStagedFile::JournalRow() const {
  TJournalRow row;
  row.Name = FEntry.Name;
  row.BackupName = FEntry.BackupName;
  row.TempName = FTempName;
  row.Existed = FExisted;
  row.Sha256 = FEntry.Sha256;
  row.Size = FEntry.Size;
  return row;
}

namespace {

// What a file system says when it has no second names for files, rather than that this one failed.
bool LinksRefused(int AError) {
  static const int refusals[] = {EPERM, EOPNOTSUPP, ENOSYS, EMLINK, EXDEV};
  for (int refusal : refusals)
    if (AError == refusal) return true;
  return false;
}

// Copies until read gives zero; on false, errno holds the reason, with a zero-byte write reported
// as ENOSPC.
bool CopyAll(int AFrom, int ATo) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(AFrom, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(ATo, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = ENOSPC;
        return false;
      }
      done += w;
    }
  }
}

}  // namespace

bool TStagedFile::StartBackup(const TLinkAt& ALink, std::string& AError) {
  if (!FExisted) return true;
  const std::string backup = BackupBaseName();
  ::unlinkat(FDirFd, backup.c_str(), 0);  // an older backup; a folder of that name stays and fails below
  // With a link the backup shares the installed file's data and needs no copy; flushing the folder
  // keeps the new name through a crash.
  if (ALink(FDirFd, BaseName().c_str(), FDirFd, backup.c_str(), 0) == 0) {
    ::fsync(FDirFd);
    return true;
  }
  // Any other link error fails; only refusals fall back to a copy.
  if (!LinksRefused(errno)) return AError = SysError(FEntry.BackupName), false;
  return CopyToTemp(AError);
}

bool TStagedFile::CopyToTemp(std::string& AError) {
  const int from = Platform::OpenRegularFileAt(FDirFd, BaseName().c_str(), Platform::TLinks::Refuse);
  if (from < 0) return AError = SysError(FEntry.BackupName), false;
  struct stat st {};
  std::string ignored;  // errno still holds the reason
  // The temporary file is made only when fstat worked, because the copy takes the original's mode.
  const int to = ::fstat(from, &st) == 0 ? CreateTempAt(FDirFd, FBackupTemp, ignored) : -1;
  // The copy is flushed before it takes the backup's name, so that a backup there is always whole.
  bool copied = to >= 0 && CopyAll(from, to) && ::fchmod(to, st.st_mode & 07777) == 0 && ::fsync(to) == 0;
  // Saved before close can overwrite errno.
  int reason = errno;
  ::close(from);
  // A failed close counts only when all else succeeded, so the first reason is kept.
  if (to >= 0 && ::close(to) != 0 && copied) copied = false, reason = errno;
  if (!copied) {
    errno = reason;
    AError = SysError(FEntry.BackupName);
    DiscardBackupCopy();
    return false;
  }
  return true;
}

bool TStagedFile::FinishBackup(std::string& AError) {
  // Empty when the backup is a link or there was no installed file.
  if (FBackupTemp.empty()) return true;
  if (::renameat(FDirFd, FBackupTemp.c_str(), FDirFd, BackupBaseName().c_str()) != 0) {
    AError = SysError(FEntry.BackupName);
    DiscardBackupCopy();
    return false;
  }
  FBackupTemp.clear();
  ::fsync(FDirFd);
  return true;
}

void TStagedFile::DiscardBackupCopy() {
  if (!FBackupTemp.empty() && FDirFd >= 0) ::unlinkat(FDirFd, FBackupTemp.c_str(), 0);
  FBackupTemp.clear();
}

bool TStagedFile::Replace() {
  // Only a file that Finish accepted is swapped in; clearing FTempName afterwards keeps Discard
  // from deleting the file now installed.
  if (!FChecked || FTempName.empty()) return false;
  if (::renameat(FDirFd, FTempName.c_str(), FDirFd, BaseName().c_str()) != 0) return false;
  FTempName.clear();
  ::fsync(FDirFd);
  return true;
}

void TStagedFile::Discard() {
  if (FTempFd >= 0) {
    ::close(FTempFd);
    FTempFd = -1;
  }
  if (!FTempName.empty() && FDirFd >= 0) ::unlinkat(FDirFd, FTempName.c_str(), 0);
  FTempName.clear();
  FChecked = false;
  DiscardBackupCopy();
}

}  // namespace Updater
