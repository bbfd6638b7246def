#include "platform/SingleInstance.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// What a holder writes into its lock file once it is closing.
constexpr char ClosingMark[] = "closing\n";

bool IsOwnDirectory(const std::string& APath) {
  struct stat st {};
  return ::lstat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

std::string FallbackFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp) ? tmp : "/tmp";
  std::string dir = base + "/orvelle-" + std::to_string(::getuid());
  // A folder of our own with mode 0700, so that another user cannot take or plant the lock.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return base;
  if (!IsOwnDirectory(dir)) return base;
  ::chmod(dir.c_str(), 0700);
  return dir;
}

int OpenLockFile(const std::string& APath) {
  return ::open(APath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

TNamedMutex::TNamedMutex(std::string AName) : FName(std::move(AName)), FPath(LockFilePath(FName)) {}

TNamedMutex::TNamedMutex(std::string AName, std::string AFolder)
    : FName(std::move(AName)), FPath(AFolder.empty() ? LockFilePath(FName) : AFolder + "/" + FName + ".lock") {
  if (!AFolder.empty()) {
    std::error_code ignored;  // a folder that cannot be made leaves the runtime folder's lock
    std::filesystem::create_directories(AFolder, ignored);
  }
}

TNamedMutex::~TNamedMutex() { Release(); }

std::string TNamedMutex::LockFilePath(const std::string& AName) {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = (run && *run && IsOwnDirectory(run)) ? std::string(run) : FallbackFolder();
  return dir + "/" + AName + ".lock";
}

bool TNamedMutex::TryAcquire() {
  if (FFd >= 0) return true;
  // O_CLOEXEC: a program started from here must not inherit (and so keep) the lock.
  int fd = OpenLockFile(FPath);
  int error = errno;
  if (std::string session; fd < 0 && (session = LockFilePath(FName)) != FPath) {
    // A folder that takes no lock file of ours (read-only, or another user's file there from an
    // earlier start as root): the session's lock still keeps this session to one instance.
    FPath = std::move(session);
    fd = OpenLockFile(FPath);
    error = errno;
  }
  if (fd < 0) {
    FLastError = FPath + ": " + std::strerror(error);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    FLastError = FPath + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  FLastError.clear();
  FFd = fd;
  // A mark left by the previous holder does not describe this one.
  if (::ftruncate(FFd, 0) != 0) FLastError = FPath + ": " + std::strerror(errno);
  return true;
}

bool TNamedMutex::AcquireWithin(int AMaxMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMaxMs);
  while (!TryAcquire()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void TNamedMutex::MarkClosing() {
  if (FFd < 0) return;
  const size_t length = sizeof(ClosingMark) - 1;
  if (::ftruncate(FFd, 0) != 0 || ::pwrite(FFd, ClosingMark, length, 0) != static_cast<ssize_t>(length))
    FLastError = std::strerror(errno);
}

bool TNamedMutex::HolderClosing() const {
  const int fd = ::open(FPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char text[sizeof(ClosingMark)] = {};
  const ssize_t got = ::pread(fd, text, sizeof(text) - 1, 0);
  ::close(fd);
  return got == static_cast<ssize_t>(sizeof(ClosingMark) - 1) && std::strcmp(text, ClosingMark) == 0;
}

void TNamedMutex::Release() {
  if (FFd < 0) return;
  ::flock(FFd, LOCK_UN);
  ::close(FFd);
  FFd = -1;
}

}  // namespace Platform
