/*
 * Parses INI text once into an ordered list of sections, each an ordered list of trimmed key and
 * value pairs, and answers lookups from it with ASCII case-insensitive matching. FromFile reads
 * through ReadSmallFile and returns an empty result when that fails; FromText does the parsing.
 * Every read goes through FindSection, and since repeated section headers are merged, each name
 * has one section.
 */
#include "platform/IniFile.h"

#include "platform/RegularFile.h"

#include <sstream>

namespace Platform {

namespace {

std::string Trim(const std::string& S) {
  size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ') --e;
  return S.substr(b, e - b);
}

// Only A to Z are folded, so other letters compare byte for byte.
char LowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

}  // namespace

bool SameTextAscii(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (LowerAscii(A[i]) != LowerAscii(B[i])) return false;
  return true;
}

TIniFile TIniFile::FromFile(const std::string& AFileName) {
  std::string text;
  if (!ReadSmallFile(AFileName, text)) return {};
  return FromText(text);
}

TIniFile TIniFile::FromText(const std::string& AText) {
  TIniFile ini;
  TSection* current = nullptr;
  // An editor's UTF-8 byte order mark would otherwise hide the first section's name.
  static constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";
  const bool marked = AText.compare(0, 3, ByteOrderMark) == 0;
  std::istringstream in(marked ? AText.substr(3) : AText);
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string line = Trim(raw);
    // Blank lines and lines that start with ';' after trimming are skipped.
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A '[' without ']' is ignored, and the current section stays.
      if (close == std::string::npos) continue;
      // Text after ']' is ignored; for example, "[ Files ] x" names the section "Files".
      const std::string name = Trim(line.substr(1, close - 1));
      // A repeated section continues the first one, as Windows reads it.
      current = const_cast<TSection*>(ini.FindSection(name));
      if (!current) {
        ini.FSections.push_back({name, {}});
        // current is taken again after each push_back, since growing FSections can move its
        // elements.
        current = &ini.FSections.back();
      }
      continue;
    }
    const size_t eq = line.find('=');
    // Lines before the first section and lines without '=' are dropped; "a=b=c" gives key "a" and
    // value "b=c".
    if (!current || eq == std::string::npos) continue;
    current->Lines.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
  }
  return ini;
}

const TIniFile::TSection* TIniFile::FindSection(const std::string& AName) const {
  for (const TSection& s : FSections)
    if (SameTextAscii(s.Name, AName)) return &s;
  return nullptr;
}

bool TIniFile::SectionExists(const std::string& ASection) const { return FindSection(ASection) != nullptr; }

std::string TIniFile::ReadString(const std::string& ASection, const std::string& AKey,
                                 const std::string& ADefault) const {
  const TSection* s = FindSection(ASection);
  if (!s) return ADefault;
  // Repeated keys are all kept; the first match wins here.
  for (const auto& [key, value] : s->Lines)
    if (SameTextAscii(key, AKey)) return value;
  return ADefault;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionPairs(const std::string& ASection) const {
  const TSection* s = FindSection(ASection);
  return s ? s->Lines : std::vector<std::pair<std::string, std::string>>{};
}

std::vector<std::string> TIniFile::ReadSectionValues(const std::string& ASection) const {
  std::vector<std::string> lines;
  for (const auto& [key, value] : ReadSectionPairs(ASection)) lines.push_back(key + "=" + value);
  return lines;
}

}  // namespace Platform
