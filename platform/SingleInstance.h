// Named single-instance lock, standing in for a Windows named mutex.
// An flock on a per-user lock file; the kernel drops it on any exit, crash included.
#pragma once

#include <string>

namespace Platform {

class TNamedMutex {
public:
  explicit TNamedMutex(std::string AName);
  ~TNamedMutex();
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  // True when this object holds the lock afterwards. Never blocks.
  bool TryAcquire();
  void Release();
  bool Held() const { return FFd >= 0; }
  const std::string& LastError() const { return FLastError; }

  // "$XDG_RUNTIME_DIR/<name>.lock", else "<tmp>/orvelle-<uid>/<name>.lock".
  static std::string LockFilePath(const std::string& AName);

private:
  std::string FName;
  std::string FLastError;
  int FFd = -1;
};

}  // namespace Platform
