#include "platform/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// True for a regular file; otherwise false with errno saying what stands there instead.
bool IsRegular(const struct stat& AStat) {
  if (S_ISREG(AStat.st_mode)) return true;
  errno = S_ISDIR(AStat.st_mode) ? EISDIR : S_ISLNK(AStat.st_mode) ? ELOOP : EINVAL;
  return false;
}

bool ReadAll(int AFd, std::string& AData) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(AFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    if (AData.size() + static_cast<size_t>(n) > SmallFileLimit) return errno = EFBIG, false;
    AData.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

int OpenRegularFileAt(int ADirFd, const char* AName, TLinks ALinks) {
  const bool refuse = ALinks == TLinks::Refuse;
  // Looked at first, so that a device is not even opened: opening some has effects of its own.
  struct stat st {};
  if (::fstatat(ADirFd, AName, &st, refuse ? AT_SYMLINK_NOFOLLOW : 0) != 0 || !IsRegular(st)) return -1;
  // Whatever is put at the name meanwhile cannot hold the open either; a regular file's reads
  // do not heed O_NONBLOCK.
  const int fd = ::openat(ADirFd, AName, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (refuse ? O_NOFOLLOW : 0));
  if (fd < 0) return -1;
  if (::fstat(fd, &st) == 0 && IsRegular(st)) return fd;
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

bool ReadSmallFileAt(int ADirFd, const char* AName, TLinks ALinks, std::string& AData) {
  const int fd = OpenRegularFileAt(ADirFd, AName, ALinks);
  if (fd < 0) return false;
  std::string data;
  const bool read = ReadAll(fd, data);
  ::close(fd);
  if (read) AData = std::move(data);
  return read;
}

bool ReadSmallFile(const std::string& APath, std::string& AData) {
  return ReadSmallFileAt(AT_FDCWD, APath.c_str(), TLinks::Follow, AData);
}

}  // namespace Platform
