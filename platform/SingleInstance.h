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
  // Tries again and again for up to AMaxMs; true once the lock is held.
  bool AcquireWithin(int AMaxMs);
  void Release();
  // The holder tells later starts that it is on its way out (its window has closed and it only
  // waits for its jobs), so that they wait for the lock instead of giving up.
  void MarkClosing();
  // True when the lock is held by an instance that has marked itself as closing.
  bool HolderClosing() const;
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
