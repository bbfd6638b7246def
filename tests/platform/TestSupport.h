// Helpers of the platform, app and updater tests: temporary folders, a private home for the
// settings file and the lock files, and small file utilities.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace TestSupport {

namespace fs = std::filesystem;

class TTempDir {
public:
  TTempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvelle-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    FPath = pattern;
  }
  ~TTempDir() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const fs::path& Path() const { return FPath; }
  // The folder as a program folder name: ending in "/".
  std::string Folder() const { return FPath.string() + "/"; }

private:
  fs::path FPath;
};

// Points HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR at a folder of this test process, so that no
// test touches the real settings or the real single-instance locks. Call before Qt starts.
inline const TTempDir& IsolateHome() {
  static TTempDir home;
  static const bool done = [] {
    const fs::path config = home.Path() / "config", run = home.Path() / "run";
    fs::create_directories(config);
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("HOME", home.Path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    return true;
  }();
  (void)done;
  return home;
}

inline std::string SettingsFile() {
  return (IsolateHome().Path() / "config" / "Orvelle Video Converter.conf").string();
}

inline void WriteFile(const fs::path& APath, const std::string& AData) {
  fs::create_directories(APath.parent_path());
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << AData;
}

inline std::string ReadFile(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry below AFolder: a file's bytes, or "<folder>" / "<link>" / "<not a file>" (a FIFO, a
// socket or a device, which is never opened).
inline std::map<std::string, std::string> Snapshot(const fs::path& AFolder) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(AFolder)) {
    // Lexically: a link is named by its own place, not by where it points.
    const std::string name = e.path().lexically_relative(AFolder).string();
    entries[name] = e.is_symlink()        ? "<link>"
                    : e.is_directory()    ? "<folder>"
                    : e.is_regular_file() ? ReadFile(e.path())
                                          : "<not a file>";
  }
  return entries;
}

// The entries that were added, went or changed between two snapshots.
inline std::vector<std::string> Changes(const std::map<std::string, std::string>& ABefore,
                                        const std::map<std::string, std::string>& AAfter) {
  std::vector<std::string> changed;
  for (const auto& [name, bytes] : ABefore)
    if (auto it = AAfter.find(name); it == AAfter.end() || it->second != bytes) changed.push_back(name);
  for (const auto& [name, bytes] : AAfter)
    if (!ABefore.count(name)) changed.push_back(name);
  return changed;
}

}  // namespace TestSupport
