#include "shared/UpdateJournal.h"

#include "platform/RegularFile.h"
#include "platform/UpdateSignature.h"
#include "shared/UpdateList.h"
#include "shared/VersionCompare.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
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

template <typename T>
bool ParseNumber(const std::string& AText, T& AValue) {
  const auto r = std::from_chars(AText.data(), AText.data() + AText.size(), AValue);
  return r.ec == std::errc() && r.ptr == AText.data() + AText.size() && !AText.empty();
}

// A row as the journal has it, checked as strictly as a list entry: the journal is a file of the
// program folder and is never trusted further than one.
bool ParseRow(const std::string& AText, TJournalRow& ARow) {
  const std::vector<std::string> f = SplitTabs(AText);
  if (f.size() != 6 || (f[0] != "0" && f[0] != "1")) return false;
  ARow.Existed = f[0] == "1";
  ARow.Sha256 = f[1];
  if (!ParseNumber(f[2], ARow.Size) || ARow.Size < 0) return false;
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
  // Only a plain file goes back over the name: a link or a folder there is nothing a run made.
  struct stat backup {};
  if (::fstatat(ADirFd, BaseOf(ARow.BackupName).c_str(), &backup, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(backup.st_mode))
    return false;
  return ::renameat(ADirFd, BaseOf(ARow.BackupName).c_str(), ADirFd, base.c_str()) == 0;
}

// What tells one folder from every other: a folder that the user makes later at the same name
// differs at least in its birth time, where the file system keeps one.
struct TFolderIdentity {
  uint64_t Device = 0, Inode = 0;
  int64_t Born = 0, BornNs = 0;
  bool operator==(const TFolderIdentity&) const = default;
};

bool FolderIdentityAt(int ADirFd, const std::string& AName, TFolderIdentity& AIdentity) {
  struct statx st {};
  if (::statx(ADirFd, AName.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0 ||
      !S_ISDIR(st.stx_mode))
    return false;
  AIdentity.Device = (static_cast<uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  AIdentity.Inode = st.stx_ino;
  const bool born = (st.stx_mask & STATX_BTIME) != 0;
  AIdentity.Born = born ? st.stx_btime.tv_sec : 0;
  AIdentity.BornNs = born ? st.stx_btime.tv_nsec : 0;
  return true;
}

constexpr const char* FolderLine = "Folder=";

std::string MadeFolderLine(const std::string& AName, const TFolderIdentity& AIdentity) {
  return std::string(FolderLine) + std::to_string(AIdentity.Device) + "\t" + std::to_string(AIdentity.Inode) + "\t" +
         std::to_string(AIdentity.Born) + "\t" + std::to_string(AIdentity.BornNs) + "\t" + AName + "\n";
}

// Something that is not a regular file (a link, a folder, a FIFO, ...) stands at AName of ADirFd.
bool NotAFileAt(int ADirFd, const char* AName) {
  struct stat st {};
  return ::fstatat(ADirFd, AName, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode);
}

// The note, opened to append to, where its name holds a regular file or nothing: a FIFO or a
// device there is neither written to nor waited on.
int OpenNoteToAppend(int ARootFd, std::string& AError) {
  const std::string notAFile = std::string(MadeFoldersName) + ": not a plain file";
  if (NotAFileAt(ARootFd, MadeFoldersName)) return AError = notAFile, -1;
  const int fd = ::openat(ARootFd, MadeFoldersName, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW,
                          0644);
  if (fd < 0) return AError = SysError(MadeFoldersName), -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  ::close(fd);  // put there since the look above
  return AError = notAFile, -1;
}

// Notes a folder that this run has just made, so that a run killed after it leaves word of it.
bool NoteMadeFolder(const std::string& AProgramFolder, const std::string& AName, const TFolderIdentity& AIdentity,
                    std::string& AError) {
  const TFd root(::open(AProgramFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.Get() < 0) return AError = SysError(MadeFoldersName), false;
  const TFd fd(OpenNoteToAppend(root.Get(), AError));
  if (fd.Get() < 0) return false;
  const std::string line = MadeFolderLine(AName, AIdentity);
  if (!WriteAll(fd.Get(), line.data(), line.size()) || ::fsync(fd.Get()) != 0)
    return AError = SysError(MadeFoldersName), false;
  return true;
}

// A line of the note, or false for anything else (a line of no identity included).
bool ParseMadeFolderLine(const std::string& ALine, std::string& AName, TFolderIdentity& AIdentity) {
  if (ALine.rfind(FolderLine, 0) != 0) return false;
  const std::vector<std::string> f = SplitTabs(ALine.substr(std::string(FolderLine).size()));
  std::string why;
  if (f.size() != 5 || !ParseNumber(f[0], AIdentity.Device) || !ParseNumber(f[1], AIdentity.Inode) ||
      !ParseNumber(f[2], AIdentity.Born) || !ParseNumber(f[3], AIdentity.BornNs) || !IsConfinedName(f[4], why))
    return false;
  AName = f[4];
  return true;
}

// Makes the folder APart of ADirFd (AWalked from the program folder) and notes it; a folder the
// note cannot take goes again, so that none is left that no note tells of.
bool MakeNotedFolder(const std::string& AProgramFolder, int ADirFd, const std::string& APart,
                     const std::string& AWalked, bool& AMade, std::string& AError) {
  AMade = false;
  if (::mkdirat(ADirFd, APart.c_str(), 0755) != 0) {
    if (errno == EEXIST) return true;  // made meanwhile by someone else: not ours
    return AError = SysError(AWalked), false;
  }
  TFolderIdentity identity;
  if (!FolderIdentityAt(ADirFd, APart, identity)) {
    AError = SysError(AWalked);
    ::unlinkat(ADirFd, APart.c_str(), AT_REMOVEDIR);
    return false;
  }
  if (!NoteMadeFolder(AProgramFolder, AWalked, identity, AError)) {
    ::unlinkat(ADirFd, APart.c_str(), AT_REMOVEDIR);
    return false;
  }
  AMade = true;
  return true;
}

// The note goes; whatever else stands at its name is no note of a run, and stays.
void ForgetMadeFolders(int ARootFd) {
  if (!NotAFileAt(ARootFd, MadeFoldersName)) ::unlinkat(ARootFd, MadeFoldersName, 0);
}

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
      bool made = false;
      if (!MakeNotedFolder(AProgramFolder, fd, part, walked, made, AError)) {
        ::close(fd);
        return -1;
      }
      if (made) AMade->push_back(walked);
    }
    // O_NOFOLLOW: a folder that is a symbolic link is refused, not entered.
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    ::close(fd);
    if (next < 0) return AError = SysError(walked), -1;
    fd = next;
  }
  return fd;
}

void KeepMadeFolders(const std::string& AProgramFolder) {
  const TFd root(::open(AProgramFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.Get() >= 0) ForgetMadeFolders(root.Get());
}

namespace {

constexpr char TempLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

bool IsTempName(const std::string& ABase) {
  const std::string prefix = TempPrefix;
  if (ABase.size() != prefix.size() + TempNameLetters || ABase.compare(0, prefix.size(), prefix) != 0) return false;
  return ABase.find_first_not_of(TempLetters, prefix.size()) == std::string::npos;
}

bool IsBackupFormOf(const std::string& AName, const std::string& ABackup) {
  if (ABackup == BackupNameOf(AName) || ABackup == AName + ".BAK") return true;
  // AName + "." + a count from 1 + ".BAK", as rows whose backups would collide get them.
  const std::string head = AName + ".", tail = ".BAK";
  if (ABackup.size() <= head.size() + tail.size() || ABackup.compare(0, head.size(), head) != 0 ||
      ABackup.compare(ABackup.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string count = ABackup.substr(head.size(), ABackup.size() - head.size() - tail.size());
  return count.size() <= 9 && count.front() != '0' && count.find_first_not_of("0123456789") == std::string::npos;
}

int CreateTempAt(int ADirFd, std::string& AName, std::string& AError) {
  if (sodium_init() < 0) return AError = "The random source could not be initialised.", -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TempPrefix;
    for (size_t i = 0; i < TempNameLetters; ++i) name += TempLetters[randombytes_uniform(sizeof TempLetters - 1)];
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
  const TFd fd(Platform::OpenRegularFileAt(ADirFd, ABase.c_str(), Platform::TLinks::Refuse));
  if (fd.Get() < 0) return false;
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

namespace {

// A note or journal of ours, which is a regular file of the program folder and never a link.
bool ReadOwnFile(int ARootFd, const char* AName, std::string& AText) {
  return Platform::ReadSmallFileAt(ARootFd, AName, Platform::TLinks::Refuse, AText);
}

}  // namespace

bool ReadJournal(const std::string& AProgramFolder, TJournal& AJournal) {
  const TFd root(::open(AProgramFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string text;
  if (root.Get() < 0 || !ReadOwnFile(root.Get(), JournalName, text)) return false;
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

bool JournalExists(const std::string& AProgramFolder) {
  struct stat st {};
  return ::lstat((AProgramFolder + JournalName).c_str(), &st) == 0 || errno != ENOENT;
}

void RemoveJournal(const std::string& AProgramFolder) {
  const TFd root(::open(AProgramFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.Get() < 0) return;
  ::unlinkat(root.Get(), JournalName, 0);
  ::fsync(root.Get());
}

namespace {

// A version as makers write one: parts of letters and digits between single dots.
bool IsVersionText(const std::string& AVersion) {
  if (AVersion.empty() || AVersion.size() > 128 || AVersion.front() == '.' || AVersion.back() == '.' ||
      AVersion.find("..") != std::string::npos)
    return false;
  for (unsigned char c : AVersion)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
          c == '_' || c == '+'))
      return false;
  return true;
}

const TUpdateEntry* FindEntry(const TUpdateList& AList, const std::string& AName) {
  for (const TUpdateEntry& e : AList.Entries)
    if (e.Name == AName) return &e;
  return nullptr;
}

// The rows' own rules, which hold whatever list a run installed from.
std::string RowsRefusal(const TJournal& AJournal) {
  if (AJournal.Rows.empty()) return "it names no file";
  std::set<std::string> names, temps;
  for (const TJournalRow& row : AJournal.Rows) {
    if (!IsBackupFormOf(row.Name, row.BackupName)) return row.BackupName + " is not a backup name of " + row.Name;
    if (!IsTempName(row.TempName)) return row.TempName + " is not a temporary name of the updater";
    for (const std::string& name : {row.Name, row.BackupName})
      if (!names.insert(name).second) return name + " is named twice";
    if (!temps.insert(ParentOf(row.Name) + "/" + row.TempName).second) return row.TempName + " is named twice";
  }
  return {};
}

}  // namespace

std::string JournalRefusal(const TJournal& AJournal, const TUpdateList& AList, const std::string& AInstalledVersion) {
  if (std::string why = RowsRefusal(AJournal); !why.empty()) return why;
  if (!IsVersionText(AJournal.NewVersion)) return "\"" + AJournal.NewVersion + "\" is not a version";
  if (CompareVersions(AJournal.NewVersion, AInstalledVersion) < 0)
    return "its version " + AJournal.NewVersion + " is below the installed version " + AInstalledVersion;
  // A run writes its journal from a verified list only, and nothing but that list can vouch for it.
  if (!AList.Error.empty()) return "the update list does not vouch for it: " + AList.Error;
  if (AJournal.NewVersion != AList.NewVersion)
    return "its version " + AJournal.NewVersion + " is not the update list's " + AList.NewVersion;
  for (const TJournalRow& row : AJournal.Rows) {
    const TUpdateEntry* entry = FindEntry(AList, row.Name);
    if (!entry) return row.Name + " is not in the update list";
    if (entry->Sha256 != row.Sha256 || entry->Size != row.Size) return row.Name + " is not the update list's file";
    if (entry->BackupName != row.BackupName) return row.BackupName + " is not the backup the update list gives " + row.Name;
  }
  return {};
}

namespace {

// The folder of each row, or -1 where it cannot be opened; closed when it goes.
class TRowFolders {
public:
  TRowFolders(const std::string& AProgramFolder, const TJournal& AJournal) {
    for (const TJournalRow& row : AJournal.Rows) {
      std::string error;
      FFds.push_back(OpenFolderAt(AProgramFolder, ParentOf(row.Name), nullptr, error));
      if (FFds.back() < 0 && FError.empty()) FError = error;
    }
  }
  ~TRowFolders() {
    for (int fd : FFds)
      if (fd >= 0) ::close(fd);
  }
  TRowFolders(const TRowFolders&) = delete;
  TRowFolders& operator=(const TRowFolders&) = delete;
  int operator[](size_t AIndex) const { return FFds[AIndex]; }
  // The first folder that could not be opened, and why; empty when all are open.
  const std::string& Error() const { return FError; }

private:
  std::vector<int> FFds;
  std::string FError;
};

// Puts every row back, last first as a swap taken back by hand would go; the first row that
// cannot be put back, and why, or empty.
std::string PutBackRows(const std::string& AProgramFolder, const TJournal& AJournal) {
  const TRowFolders folders(AProgramFolder, AJournal);
  if (!folders.Error().empty()) return folders.Error();
  std::string failed;
  for (size_t i = AJournal.Rows.size(); i-- > 0;)
    if (!PutBackRow(folders[i], AJournal.Rows[i]) && failed.empty())
      failed = AJournal.Rows[i].Name + " cannot be put back from " + AJournal.Rows[i].BackupName;
  if (failed.empty()) RemoveJournal(AProgramFolder);
  return failed;
}

TRecoveryResult Result(TRecovery AWhat, std::string AWhy = std::string()) { return {AWhat, std::move(AWhy)}; }

// The signed list that a journal rests on. A release may bring a new key; while its swap is
// unfinished, the key it replaced is the row's backup.
TUpdateList ListOfJournal(const std::string& AProgramFolder, const std::string& AFolderPath, const TJournal& AJournal) {
  std::string oldKey;
  for (const TJournalRow& row : AJournal.Rows)
    if (row.Name == Platform::UpdatePublicKeyName && row.Existed)
      Platform::ReadSmallFile(AProgramFolder + row.BackupName, oldKey);
  return LoadSignedList(AProgramFolder, AFolderPath, oldKey);
}

}  // namespace

bool RollBackInstall(const std::string& AProgramFolder, const TJournal& AJournal) {
  return PutBackRows(AProgramFolder, AJournal).empty();
}

TRecoveryResult RecoverInstall(const std::string& AProgramFolder, const TJournalOrigin& AOrigin,
                               const std::function<bool(const std::string& AVersion)>& AWriteVersion) {
  if (!JournalExists(AProgramFolder)) return Result(TRecovery::Nothing);
  TJournal journal;
  if (!ReadJournal(AProgramFolder, journal)) return Result(TRecovery::Refused, "it cannot be read as one");
  const TUpdateList list = ListOfJournal(AProgramFolder, AOrigin.FolderPath, journal);
  if (std::string why = JournalRefusal(journal, list, AOrigin.InstalledVersion); !why.empty())
    return Result(TRecovery::Refused, why);
  bool complete = true;
  {
    const TRowFolders folders(AProgramFolder, journal);
    if (!folders.Error().empty()) return Result(TRecovery::Failed, folders.Error());
    for (size_t i = 0; i < journal.Rows.size(); ++i) complete = complete && HoldsNewFile(folders[i], journal.Rows[i]);
    if (complete) {
      for (size_t i = 0; i < journal.Rows.size(); ++i) ::unlinkat(folders[i], journal.Rows[i].TempName.c_str(), 0);
      if (AWriteVersion && !AWriteVersion(journal.NewVersion))
        return Result(TRecovery::Failed, "the version could not be recorded");
    }
  }
  if (complete) {
    RemoveJournal(AProgramFolder);
    return Result(TRecovery::Completed);
  }
  if (std::string why = PutBackRows(AProgramFolder, journal); !why.empty()) return Result(TRecovery::Failed, why);
  return Result(TRecovery::RolledBack);
}

// ---- debris ----

std::vector<std::string> TempFolders(const TUpdateList& AList) {
  std::set<std::string> folders{std::string()};
  for (const TUpdateEntry& e : AList.Entries) folders.insert(ParentOf(e.Name));
  return {folders.begin(), folders.end()};
}

namespace {

// The temporary files of the run's own form in the folder ADirFd; nothing else there is looked at.
void RemoveTempFilesIn(int ADirFd) {
  const int copy = ::dup(ADirFd);
  if (copy < 0) return;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return;
  }
  std::vector<std::string> temps;
  while (const dirent* e = ::readdir(dir)) {
    struct stat st {};
    if (IsTempName(e->d_name) && ::fstatat(ADirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      temps.push_back(e->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : temps) ::unlinkat(ADirFd, name.c_str(), 0);
}

// The folders that a run noted, deepest first, each only while it is the very folder noted (reached
// without a link) and empty.
void RemoveNotedFolders(const std::string& AProgramFolder, int ARootFd) {
  std::string text;
  if (!ReadOwnFile(ARootFd, MadeFoldersName, text)) return;
  std::vector<std::pair<std::string, TFolderIdentity>> noted;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::pair<std::string, TFolderIdentity> folder;
    if (ParseMadeFolderLine(line, folder.first, folder.second)) noted.push_back(std::move(folder));
  }
  for (auto it = noted.rbegin(); it != noted.rend(); ++it) {
    std::string error;
    TFolderIdentity found;
    const TFd parent(OpenFolderAt(AProgramFolder, ParentOf(it->first), nullptr, error));
    if (parent.Get() >= 0 && FolderIdentityAt(parent.Get(), BaseOf(it->first), found) && found == it->second)
      ::unlinkat(parent.Get(), BaseOf(it->first).c_str(), AT_REMOVEDIR);
  }
  ForgetMadeFolders(ARootFd);
}

}  // namespace

void RemoveMadeFolders(const std::string& AProgramFolder) {
  const TFd root(::open(AProgramFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.Get() >= 0) RemoveNotedFolders(AProgramFolder, root.Get());
}

void RemoveDebris(const std::string& AProgramFolder, const std::vector<std::string>& AFolders) {
  for (const std::string& folder : AFolders) {
    std::string error;
    const TFd fd(OpenFolderAt(AProgramFolder, folder, nullptr, error));
    if (fd.Get() >= 0) RemoveTempFilesIn(fd.Get());
  }
  RemoveMadeFolders(AProgramFolder);
}

}  // namespace Updater
