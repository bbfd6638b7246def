#include "shared/UpdateJournal.h"

#include "platform/UpdateSignature.h"
#include "shared/UpdateList.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace Updater {

namespace {

constexpr const char* JournalHeader = "vlUpdate install journal 1";

std::string SysError(const std::string& AWhat) { return AWhat + ": " + std::strerror(errno); }

bool WriteAll(int AFd, const char* AData, size_t ASize) {
  size_t done = 0;
  while (done < ASize) {
    const ssize_t n = ::write(AFd, AData + done, ASize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

class TFd {
public:
  explicit TFd(int AFd = -1) : FFd(AFd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }

private:
  int FFd;
};

bool HoldsNewFile(int ADirFd, const TJournalRow& ARow) {
  int64_t size = -1;
  std::string hash;
  return HashFileAt(ADirFd, BaseOf(ARow.Name), size, hash) && size == ARow.Size && hash == ARow.Sha256;
}

std::string JournalText(const TJournal& AJournal) {
  std::string text = std::string(JournalHeader) + "\nVersion=" + AJournal.NewVersion + "\n";
  for (const TJournalRow& r : AJournal.Rows)
    text += "Row=" + std::string(r.Existed ? "1" : "0") + "\t" + r.Sha256 + "\t" + std::to_string(r.Size) + "\t" +
            r.Name + "\t" + r.BackupName + "\t" + r.TempName + "\n";
  return text;
}

std::vector<std::string> SplitTabs(const std::string& AText) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(AText);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

// A row as the journal has it, checked as strictly as a list entry: the journal is a file of the
// program folder and is never trusted further than one.
bool ParseRow(const std::string& AText, TJournalRow& ARow) {
  const std::vector<std::string> f = SplitTabs(AText);
  if (f.size() != 6 || (f[0] != "0" && f[0] != "1")) return false;
  ARow.Existed = f[0] == "1";
  ARow.Sha256 = f[1];
  const auto r = std::from_chars(f[2].data(), f[2].data() + f[2].size(), ARow.Size);
  if (r.ec != std::errc() || r.ptr != f[2].data() + f[2].size() || ARow.Size < 0) return false;
  ARow.Name = f[3];
  ARow.BackupName = f[4];
  ARow.TempName = f[5];
  std::string why;
  return ARow.Sha256.size() == 64 && IsConfinedName(ARow.Name, why) && IsConfinedName(ARow.BackupName, why) &&
         ParentOf(ARow.Name) == ParentOf(ARow.BackupName) && ARow.TempName.rfind(TempPrefix, 0) == 0 &&
         ARow.TempName.find('/') == std::string::npos;
}

// Puts one row back as it was before the swap: the backup over the name where the name holds the
// new file, or the new file removed where there was none.
bool PutBackRow(int ADirFd, const TJournalRow& ARow) {
  ::unlinkat(ADirFd, ARow.TempName.c_str(), 0);
  const std::string base = BaseOf(ARow.Name);
  if (!HoldsNewFile(ADirFd, ARow)) {
    // Never replaced; a backup that is only a second name of the installed file goes again.
    struct stat file {}, backup {};
    if (ARow.Existed && ::fstatat(ADirFd, base.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstatat(ADirFd, BaseOf(ARow.BackupName).c_str(), &backup, AT_SYMLINK_NOFOLLOW) == 0 &&
        file.st_dev == backup.st_dev && file.st_ino == backup.st_ino)
      ::unlinkat(ADirFd, BaseOf(ARow.BackupName).c_str(), 0);
    return true;
  }
  if (!ARow.Existed) return ::unlinkat(ADirFd, base.c_str(), 0) == 0 || errno == ENOENT;
  return ::renameat(ADirFd, BaseOf(ARow.BackupName).c_str(), ADirFd, base.c_str()) == 0;
}

// Notes a folder before it is made, so that a run killed after making it leaves word of it.
bool NoteMadeFolder(const std::string& AProgramFolder, const std::string& AName, std::string& AError) {
  const TFd root(::open(AProgramFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const TFd fd(root.Get() < 0 ? -1
                              : ::openat(root.Get(), MadeFoldersName,
                                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
  const std::string line = AName + "\n";
  if (fd.Get() < 0 || !WriteAll(fd.Get(), line.data(), line.size()) || ::fsync(fd.Get()) != 0)
    return AError = SysError(MadeFoldersName), false;
  return true;
}

void ForgetMadeFolders(int ARootFd) { ::unlinkat(ARootFd, MadeFoldersName, 0); }

}  // namespace

int OpenFolderAt(const std::string& AProgramFolder, const std::string& AParent, std::vector<std::string>* AMade,
                 std::string& AError) {
  int fd = ::open(AProgramFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return AError = SysError(AProgramFolder), -1;
  std::string walked;
  size_t at = 0;
  while (!AParent.empty() && at <= AParent.size()) {
    size_t slash = AParent.find('/', at);
    if (slash == std::string::npos) slash = AParent.size();
    const std::string part = AParent.substr(at, slash - at);
    at = slash + 1;
    walked += (walked.empty() ? "" : "/") + part;
    struct stat st {};
    if (AMade && ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      if (!NoteMadeFolder(AProgramFolder, walked, AError)) {
        ::close(fd);
        return -1;
      }
      if (::mkdirat(fd, part.c_str(), 0755) == 0)
        AMade->push_back(walked);
      else if (errno != EEXIST) {
        AError = SysError(walked);
        ::close(fd);
        return -1;
      }
    }
    // O_NOFOLLOW: a folder that is a symbolic link is refused, not entered.
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    ::close(fd);
    if (next < 0) return AError = SysError(walked), -1;
    fd = next;
  }
  return fd;
}

void RemoveMadeFolders(const std::string& AProgramFolder, const std::vector<std::string>& AMade) {
  const TFd root(::open(AProgramFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.Get() < 0) return;
  for (auto it = AMade.rbegin(); it != AMade.rend(); ++it) ::unlinkat(root.Get(), it->c_str(), AT_REMOVEDIR);
  ForgetMadeFolders(root.Get());
}

void KeepMadeFolders(const std::string& AProgramFolder) {
  const TFd root(::open(AProgramFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.Get() >= 0) ForgetMadeFolders(root.Get());
}

int CreateTempAt(int ADirFd, std::string& AName, std::string& AError) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  if (sodium_init() < 0) return AError = "The random source could not be initialised.", -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TempPrefix;
    for (int i = 0; i < 12; ++i) name += letters[randombytes_uniform(sizeof letters - 1)];
    const int fd = ::openat(ADirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      AName = name;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  AError = SysError("Unable to create a temporary file");
  return -1;
}

bool HashFileAt(int ADirFd, const std::string& ABase, int64_t& ASize, std::string& AHash) {
  const TFd fd(::openat(ADirFd, ABase.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.Get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  Platform::TSha256 hash;
  char buffer[65536];
  int64_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    hash.Update(buffer, static_cast<size_t>(n));
    size += n;
  }
  ASize = size;
  AHash = hash.FinalHex();
  return true;
}

std::string ParentOf(const std::string& AName) {
  const size_t slash = AName.find_last_of('/');
  return slash == std::string::npos ? std::string() : AName.substr(0, slash);
}

std::string BaseOf(const std::string& AName) {
  const size_t slash = AName.find_last_of('/');
  return slash == std::string::npos ? AName : AName.substr(slash + 1);
}

// ---- a file written whole or not at all ----

TReplacingFile::~TReplacingFile() {
  Discard();
  if (FDirFd >= 0) ::close(FDirFd);
}

bool TReplacingFile::Create(const std::string& AFolder, const std::string& ABaseName, std::string& AError) {
  FDirFd = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FDirFd < 0) return AError = SysError(AFolder + ABaseName), false;
  FBaseName = ABaseName;
  FFd = CreateTempAt(FDirFd, FTempName, AError);
  return FFd >= 0;
}

bool TReplacingFile::Write(const char* AData, size_t ASize) {
  if (FFd < 0 || FWriteFailed) return false;
  FWriteFailed = !WriteAll(FFd, AData, ASize);
  return !FWriteFailed;
}

bool TReplacingFile::Commit(std::string& AError) {
  if (FFd < 0) return AError = "Nothing to write.", false;
  const bool written = !FWriteFailed && ::fchmod(FFd, 0644) == 0 && ::fsync(FFd) == 0;
  const int error = errno;
  const bool closed = ::close(FFd) == 0;
  FFd = -1;
  errno = error;
  if (!written || !closed || ::renameat(FDirFd, FTempName.c_str(), FDirFd, FBaseName.c_str()) != 0) {
    AError = SysError(FBaseName);
    Discard();
    return false;
  }
  FTempName.clear();
  ::fsync(FDirFd);
  return true;
}

void TReplacingFile::Discard() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  if (!FTempName.empty() && FDirFd >= 0) ::unlinkat(FDirFd, FTempName.c_str(), 0);
  FTempName.clear();
}

// ---- the install journal ----

bool WriteJournal(const std::string& AProgramFolder, const TJournal& AJournal, std::string& AError) {
  TReplacingFile file;
  const std::string text = JournalText(AJournal);
  if (!file.Create(AProgramFolder, JournalName, AError)) return false;
  if (!file.Write(text.data(), text.size())) return AError = SysError(JournalName), false;
  return file.Commit(AError);
}

bool ReadJournal(const std::string& AProgramFolder, TJournal& AJournal) {
  const TFd root(::open(AProgramFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.Get() < 0) return false;
  const TFd fd(::openat(root.Get(), JournalName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.Get() < 0) return false;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd.Get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() > (1u << 20)) return false;
    text.append(buffer, static_cast<size_t>(n));
  }
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != JournalHeader) return false;
  if (!std::getline(in, line) || line.rfind("Version=", 0) != 0) return false;
  TJournal journal;
  journal.NewVersion = line.substr(8);
  while (std::getline(in, line)) {
    TJournalRow row;
    if (line.rfind("Row=", 0) != 0 || !ParseRow(line.substr(4), row)) return false;
    journal.Rows.push_back(std::move(row));
  }
  AJournal = std::move(journal);
  return true;
}

void RemoveJournal(const std::string& AProgramFolder) {
  const TFd root(::open(AProgramFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.Get() < 0) return;
  ::unlinkat(root.Get(), JournalName, 0);
  ::fsync(root.Get());
}

namespace {

// The folder of each row, or -1 where it cannot be opened; closed when it goes.
class TRowFolders {
public:
  TRowFolders(const std::string& AProgramFolder, const TJournal& AJournal) {
    for (const TJournalRow& row : AJournal.Rows) {
      std::string error;
      FFds.push_back(OpenFolderAt(AProgramFolder, ParentOf(row.Name), nullptr, error));
    }
  }
  ~TRowFolders() {
    for (int fd : FFds)
      if (fd >= 0) ::close(fd);
  }
  TRowFolders(const TRowFolders&) = delete;
  TRowFolders& operator=(const TRowFolders&) = delete;
  int operator[](size_t AIndex) const { return FFds[AIndex]; }
  bool AllOpen() const {
    for (int fd : FFds)
      if (fd < 0) return false;
    return true;
  }

private:
  std::vector<int> FFds;
};

}  // namespace

bool RollBackInstall(const std::string& AProgramFolder, const TJournal& AJournal) {
  const TRowFolders folders(AProgramFolder, AJournal);
  if (!folders.AllOpen()) return false;
  bool putBack = true;
  // Last row first, as a swap taken back by hand would go.
  for (size_t i = AJournal.Rows.size(); i-- > 0;) putBack = PutBackRow(folders[i], AJournal.Rows[i]) && putBack;
  if (putBack) RemoveJournal(AProgramFolder);
  return putBack;
}

TRecovery RecoverInstall(const std::string& AProgramFolder,
                         const std::function<bool(const std::string& AVersion)>& AWriteVersion) {
  TJournal journal;
  if (!ReadJournal(AProgramFolder, journal)) {
    // A journal that cannot be read names nothing that could be put right.
    RemoveJournal(AProgramFolder);
    return TRecovery::Nothing;
  }
  bool complete = true;
  {
    const TRowFolders folders(AProgramFolder, journal);
    if (!folders.AllOpen()) return TRecovery::Failed;
    for (size_t i = 0; i < journal.Rows.size(); ++i) complete = complete && HoldsNewFile(folders[i], journal.Rows[i]);
    if (complete) {
      for (size_t i = 0; i < journal.Rows.size(); ++i) ::unlinkat(folders[i], journal.Rows[i].TempName.c_str(), 0);
      if (AWriteVersion && !AWriteVersion(journal.NewVersion)) return TRecovery::Failed;
    }
  }
  if (complete) {
    RemoveJournal(AProgramFolder);
    return TRecovery::Completed;
  }
  return RollBackInstall(AProgramFolder, journal) ? TRecovery::RolledBack : TRecovery::Failed;
}

// ---- debris ----

namespace {

void RemoveDebrisIn(int ADirFd, int ADepth) {
  const int copy = ::dup(ADirFd);
  if (copy < 0) return;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return;
  }
  std::vector<std::string> temps, folders;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(ADirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (name.rfind(TempPrefix, 0) == 0 && !S_ISDIR(st.st_mode))
      temps.push_back(name);
    else if (S_ISDIR(st.st_mode))
      folders.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : temps) ::unlinkat(ADirFd, name.c_str(), 0);
  if (ADepth >= 32) return;
  for (const std::string& name : folders) {
    const TFd sub(::openat(ADirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (sub.Get() >= 0) RemoveDebrisIn(sub.Get(), ADepth + 1);
  }
}

// The folders that a killed run noted, deepest first, each only when empty and reached without
// a link.
void RemoveNotedFolders(const std::string& AProgramFolder, int ARootFd) {
  const TFd fd(::openat(ARootFd, MadeFoldersName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.Get() < 0) return;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd.Get(), buffer, sizeof buffer)) != 0 && text.size() < (1u << 20);) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    text.append(buffer, static_cast<size_t>(n));
  }
  std::vector<std::string> names;
  std::istringstream in(text);
  for (std::string line, why; std::getline(in, line);)
    if (IsConfinedName(line, why)) names.push_back(line);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    std::string error;
    const TFd parent(OpenFolderAt(AProgramFolder, ParentOf(*it), nullptr, error));
    if (parent.Get() >= 0) ::unlinkat(parent.Get(), BaseOf(*it).c_str(), AT_REMOVEDIR);
  }
  ForgetMadeFolders(ARootFd);
}

}  // namespace

void RemoveDebris(const std::string& AProgramFolder) {
  const TFd root(::open(AProgramFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.Get() < 0) return;
  RemoveDebrisIn(root.Get(), 0);
  RemoveNotedFolders(AProgramFolder, root.Get());
}

}  // namespace Updater
