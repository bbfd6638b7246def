// Named single-instance lock, standing in for a Windows named mutex.
// An flock on a lock file "<name>.lock"; the kernel drops it on any exit, crash included.
#pragma once

#include <string>

namespace Platform {

class TNamedMutex {
public:
  // In the per-user runtime folder: one lock per login session.
  explicit TNamedMutex(std::string AName);
  // In AFolder (made when missing), for a lock that guards what lives there, whatever session
  // or user reaches it; in the runtime folder when no lock file can be opened in AFolder. On a
  // network folder it excludes other machines as far as the mount's flock reaches (NFS turns it
  // into a lock on the server unless the mount keeps locks local).
  TNamedMutex(std::string AName, std::string AFolder);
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
  // The lock file that is held, or that the next try opens first.
  const std::string& Path() const { return FPath; }

private:
  std::string FName;
  std::string FPath;
  std::string FLastError;
  int FFd = -1;
};

}  // namespace Platform
