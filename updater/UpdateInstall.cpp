#include "updater/UpdateInstall.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Updater {

namespace {

std::string Parent(const std::string& AName) {
  const size_t slash = AName.find_last_of('/');
  return slash == std::string::npos ? std::string() : AName.substr(0, slash);
}

std::string Base(const std::string& AName) {
  const size_t slash = AName.find_last_of('/');
  return slash == std::string::npos ? AName : AName.substr(slash + 1);
}

std::string SysError(const std::string& AWhat) { return AWhat + ": " + std::strerror(errno); }

// A regular file of the folder, opened without following a link, hashed.
bool HashFile(int ADirFd, const std::string& ABase, int64_t& ASize, std::string& AHash) {
  const int fd = ::openat(ADirFd, ABase.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  Platform::TSha256 hash;
  char buffer[65536];
  int64_t size = 0;
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    hash.Update(buffer, static_cast<size_t>(n));
    size += n;
  }
  ::close(fd);
  if (!ok) return false;
  ASize = size;
  AHash = hash.FinalHex();
  return true;
}

}  // namespace

TStagedFile::~TStagedFile() {
  Discard();
  if (FDirFd >= 0) ::close(FDirFd);
}

std::string TStagedFile::BaseName() const { return Base(FEntry.Name); }

std::string TStagedFile::BackupBaseName() const { return Base(FEntry.BackupName); }

bool TStagedFile::OpenTarget(const std::string& AProgramFolder, std::string& AError) {
  int fd = ::open(AProgramFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return AError = SysError(AProgramFolder), false;
  const std::string parent = Parent(FEntry.Name);
  size_t at = 0;
  while (!parent.empty() && at <= parent.size()) {
    size_t slash = parent.find('/', at);
    if (slash == std::string::npos) slash = parent.size();
    const std::string part = parent.substr(at, slash - at);
    at = slash + 1;
    if (::mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
      AError = SysError(FEntry.Name);
      ::close(fd);
      return false;
    }
    // O_NOFOLLOW: a folder that is a symbolic link is refused, not entered.
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    ::close(fd);
    if (next < 0) return AError = SysError(FEntry.Name), false;
    fd = next;
  }
  struct stat st {};
  if (::fstatat(fd, BaseName().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return AError = FEntry.Name + ": not a plain file", false;
  }
  FDirFd = fd;
  return true;
}

bool TStagedFile::InstalledExists() const {
  struct stat st {};
  return FDirFd >= 0 && ::fstatat(FDirFd, BaseName().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TStagedFile::InstalledMatches() const {
  int64_t size = -1;
  std::string hash;
  return FDirFd >= 0 && HashFile(FDirFd, BaseName(), size, hash) && size == FEntry.Size && hash == FEntry.Sha256;
}

bool TStagedFile::CreateTemp(std::string& AError) {
  Discard();
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".vlUpdate-";
    for (int i = 0; i < 12; ++i) name += letters[randombytes_uniform(sizeof letters - 1)];
    const int fd = ::openat(FDirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      FTempFd = fd;
      FTempName = name;
      FWritten = 0;
      FChecked = false;
      FHash = Platform::TSha256();
      return true;
    }
    if (errno != EEXIST) break;
  }
  AError = SysError(FEntry.Name);
  return false;
}

bool TStagedFile::Write(const char* AData, size_t ASize) {
  if (FTempFd < 0 || FWritten + static_cast<int64_t>(ASize) > FEntry.Size) return false;
  size_t done = 0;
  while (done < ASize) {
    const ssize_t n = ::write(FTempFd, AData + done, ASize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  FHash.Update(AData, ASize);
  FWritten += static_cast<int64_t>(ASize);
  return true;
}

bool TStagedFile::Finish(std::string& AError) {
  if (FTempFd < 0) return AError = FEntry.Name + ": nothing downloaded", false;
  bool ok = ::fchmod(FTempFd, static_cast<mode_t>(FEntry.Mode)) == 0 && ::fsync(FTempFd) == 0;
  ok = ::close(FTempFd) == 0 && ok;
  FTempFd = -1;
  if (!ok) return AError = SysError(FEntry.Name), false;
  if (FWritten != FEntry.Size) return AError = FEntry.Name + ": size differs from the update list", false;
  if (FHash.FinalHex() != FEntry.Sha256) return AError = FEntry.Name + ": checksum differs from the update list", false;
  FChecked = true;
  return true;
}

TStagedFile::TInstallResult TStagedFile::Install() {
  if (!FChecked || FTempName.empty()) return TInstallResult::MoveFailed;
  const std::string base = BaseName();
  const std::string backup = BackupBaseName();
  const bool existed = InstalledExists();
  if (existed) {
    ::unlinkat(FDirFd, backup.c_str(), 0);  // an older backup; a folder of that name stays and fails below
    if (::renameat(FDirFd, base.c_str(), FDirFd, backup.c_str()) != 0) return TInstallResult::BackupFailed;
  }
  if (::renameat(FDirFd, FTempName.c_str(), FDirFd, base.c_str()) != 0) {
    if (existed) ::renameat(FDirFd, backup.c_str(), FDirFd, base.c_str());
    return TInstallResult::MoveFailed;
  }
  FTempName.clear();
  ::fsync(FDirFd);
  return TInstallResult::Done;
}

void TStagedFile::Discard() {
  if (FTempFd >= 0) {
    ::close(FTempFd);
    FTempFd = -1;
  }
  if (!FTempName.empty() && FDirFd >= 0) ::unlinkat(FDirFd, FTempName.c_str(), 0);
  FTempName.clear();
  FChecked = false;
}

}  // namespace Updater
