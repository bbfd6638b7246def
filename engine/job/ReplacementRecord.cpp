#include "engine/job/ReplacementRecord.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* HiddenSuffix = ".part-";
constexpr size_t RandomLetters = 6;
constexpr const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool IsLetterOrDigit(char C)
{
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9');
}

// flock, not fcntl: its locks belong to one open file description, so two records in one process
// exclude each other as two processes do, and closing some other descriptor of the file keeps them.
// The kernel drops them at any exit, a kill included.
int OpenLocked(const std::string& ALockFile, int AOperation)
{
    const int fd = ::open(ALockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    int locked;
    while ((locked = ::flock(fd, AOperation)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class TLockFile {
public:
    TLockFile(const std::string& ALockFile, int AOperation) : FFd(OpenLocked(ALockFile, AOperation)) {}
    ~TLockFile()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TLockFile(const TLockFile&) = delete;
    TLockFile& operator=(const TLockFile&) = delete;
    bool Held() const { return FFd >= 0; }

private:
    const int FFd;
};

// Held by everyone who reads and rewrites the record, for that change only.
std::string ChangeLockFile(const std::string& ARecordFile) { return ARecordFile + ".lock"; }
// Shared by every record that has noted a file, exclusive for a start's tidying.
std::string UsersLockFile(const std::string& ARecordFile) { return ARecordFile + ".users"; }

bool WriteAll(int AFd, const std::string& AText)
{
    size_t done = 0;
    while (done < AText.size()) {
        const ssize_t n = ::write(AFd, AText.data() + done, AText.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::vector<std::string> ReadLines(const std::string& AFileName)
{
    std::vector<std::string> lines;
    std::ifstream in(AFileName, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// The record's new text in a file beside it, flushed and renamed over it: a kill leaves the old
// lines or the new ones, never a cut line.
bool RewriteRecord(const std::string& AFileName, const std::vector<std::string>& ALines)
{
    if (ALines.empty())
        return ::unlink(AFileName.c_str()) == 0 || errno == ENOENT;
    std::string text;
    for (const std::string& line : ALines)
        text += line + "\n";
    const std::string next = AFileName + ".new";
    const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(next.c_str(), AFileName.c_str()) != 0) {
        ::unlink(next.c_str());
        return false;
    }
    return true;
}

// The files of a record that no running converter holds, then the record.
void RemoveListedFiles(const std::string& ARecordFile)
{
    for (const std::string& line : ReadLines(ARecordFile)) {
        const std::filesystem::path path(line);
        struct stat st {};
        if (!path.is_absolute() || !IsReplacementFileName(path.filename().string()) ||
            ::lstat(line.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        ::unlink(line.c_str());
    }
    ::unlink(ARecordFile.c_str());
    ::unlink((ARecordFile + ".new").c_str());
}

}  // namespace

TReplacementRecord::~TReplacementRecord()
{
    if (FHeld >= 0)
        ::close(FHeld);
}

bool TReplacementRecord::HoldRecord()
{
    std::lock_guard lock(FLock);
    // Waits only while a start tidies the record, which takes a moment.
    if (FHeld < 0)
        FHeld = OpenLocked(UsersLockFile(FRecordFile), LOCK_SH);
    return FHeld >= 0;
}

bool TReplacementRecord::Add(const std::string& APath)
{
    if (APath.empty() || APath.find('\n') != std::string::npos)
        return false;
    // A line that no hold covers could be tidied away under the job: such a file goes unnoted.
    if (!HoldRecord())
        return false;
    const TLockFile changing(ChangeLockFile(FRecordFile), LOCK_EX);
    if (!changing.Held())
        return false;
    const int fd = ::open(FRecordFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, APath + "\n") && ::fsync(fd) == 0;
    return ::close(fd) == 0 && written;
}

void TReplacementRecord::Remove(const std::string& APath)
{
    // Without it, another writer's line added between the reading and the renaming would be lost.
    const TLockFile changing(ChangeLockFile(FRecordFile), LOCK_EX);
    if (!changing.Held())
        return;
    std::vector<std::string> lines = ReadLines(FRecordFile);
    for (auto it = lines.begin(); it != lines.end(); ++it)
        if (*it == APath) {
            lines.erase(it);
            RewriteRecord(FRecordFile, lines);
            return;
        }
}

bool IsReplacementFileName(const std::string& ABaseName)
{
    const size_t at = ABaseName.rfind(HiddenSuffix);
    // "." and at least one character of the kept file's name before the suffix.
    if (ABaseName.size() < 2 || ABaseName[0] != '.' || at == std::string::npos || at < 2)
        return false;
    const std::string letters = ABaseName.substr(at + std::char_traits<char>::length(HiddenSuffix));
    if (letters.size() != RandomLetters)
        return false;
    for (char c : letters)
        if (!IsLetterOrDigit(c))
            return false;
    return true;
}

bool CreateReplacementFile(const std::string& APath, unsigned AMode, TReplacementRecord* ARecord,
                           std::string& AHidden)
{
    const std::filesystem::path path(APath);
    const std::string stem = (path.parent_path() / ("." + path.filename().string() + HiddenSuffix)).string();
    std::random_device random;
    std::uniform_int_distribution<size_t> pick(0, sizeof Letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem;
        for (size_t i = 0; i < RandomLetters; ++i)
            name += Letters[pick(random)];
        // Noted before it exists: no moment has the file on the disk and not in the record. A
        // record that cannot be written leaves the file unnoted, as before there was one.
        const bool noted = ARecord && ARecord->Add(name);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::fchmod(fd, AMode & 07777);
            ::close(fd);
            AHidden = name;
            return true;
        }
        const int error = errno;
        if (noted)
            ARecord->Remove(name);  // another file's name, or none was made
        if (error != EEXIST)
            return false;
    }
    return false;
}

void RemoveRecordedReplacements(const std::string& ARecordFile)
{
    // A converter that runs holds the record shared from its first note on; while one does, a
    // recorded file may be the one its job writes, and nothing is removed.
    const TLockFile users(UsersLockFile(ARecordFile), LOCK_EX | LOCK_NB);
    if (!users.Held())
        return;
    if (const TLockFile changing(ChangeLockFile(ARecordFile), LOCK_EX); changing.Held())
        RemoveListedFiles(ARecordFile);
}
