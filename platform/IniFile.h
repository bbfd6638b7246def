// Reader for Windows-style INI files ("Update.ini"): sections in brackets, key=value lines,
// section and key names compared without regard to case, the first "=" splits.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Platform {

class TIniFile {
public:
  TIniFile() = default;
  // A missing or unreadable file reads as empty, as a Windows profile does; so does anything but a
  // regular file, and a file longer than an update list can be (see ReadSmallFile).
  static TIniFile FromFile(const std::string& AFileName);
  static TIniFile FromText(const std::string& AText);

  // The value of the first line of that key in the first section of that name.
  std::string ReadString(const std::string& ASection, const std::string& AKey,
                         const std::string& ADefault) const;
  bool SectionExists(const std::string& ASection) const;
  // Every "key=value" line of the section, in file order (names and values trimmed).
  std::vector<std::string> ReadSectionValues(const std::string& ASection) const;
  // The same lines as pairs.
  std::vector<std::pair<std::string, std::string>> ReadSectionPairs(const std::string& ASection) const;

private:
  struct TSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Lines;
  };
  const TSection* FindSection(const std::string& AName) const;
  std::vector<TSection> FSections;
};

bool SameTextAscii(const std::string& A, const std::string& B);

}  // namespace Platform
