/*
 * Checks the signed update list before anything is offered or installed. The signature is verified
 * first, and only then are the verified bytes parsed as INI. Each HTTP line goes through
 * AcceptLine inside ReadEntries, which also refuses duplicates and hands out backup names.
 * CheckUpdateList adds the version order and a look at what stands on disk, for a run about to
 * install. CheckSignedList skips both and takes the folder address from the lines themselves, for
 * judging a list already installed from; the Load functions read the three files and pass their
 * bytes on.
 */
#include "shared/UpdateList.h"

#include "platform/IniFile.h"
#include "platform/RegularFile.h"
#include "platform/UpdateSignature.h"
#include "shared/VersionCompare.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace Updater {

namespace {

// getline drops a trailing empty field, so a name ending in "/" gets one pushed here: "a/" gives
// {"a", ""} and "a//b" gives {"a", "", "b"}, and IsConfinedName then refuses both for the empty
// part.
std::vector<std::string> SplitParts(const std::string& AName) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(AName);
  while (std::getline(in, part, '/')) parts.push_back(part);
  if (!AName.empty() && AName.back() == '/') parts.push_back({});
  return parts;
}

// '/' is not among these; callers treat it separately as the separator.
bool IsNameChar(unsigned char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '.' || C == '_' ||
         C == '-' || C == '+' || C == ' ' || C == '(' || C == ')';
}

// Only lower-case hex passes, so callers lower the text first; the empty string passes, so the
// length is checked apart.
bool IsHex(const std::string& S) {
  for (char c : S)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Only A to F are lowered; any other letter stays as it is and then fails IsHex.
std::string Lower(std::string S) {
  for (char& c : S)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return S;
}

std::string Refused(const std::string& ALine, const std::string& AWhy) {
  return "The update list holds an entry that cannot be installed: " + ALine + " (" + AWhy + ")";
}

// Checks one line of section HTTP against the signed hashes; AError gets the refusal. Without a
// program folder, what stands in the folder now is not looked at.
bool AcceptLine(const Platform::TIniFile& AIni, const std::string& AKey, const std::string& AValue,
                const std::string* AProgramFolder, const std::string& AFolderURL, TUpdateEntry& AEntry,
                std::string& AError) {
  const std::string line = AKey + "=" + AValue;
  std::string why;
  if (AValue.rfind(AFolderURL, 0) != 0) {
    AError = Refused(line, "outside the update folder");
    return false;
  }
  const std::string name = NameFromValue(AValue, AFolderURL);
  if (!IsConfinedName(name, why)) {
    AError = Refused(line, why);
    return false;
  }
  if (const std::string obstacle = AProgramFolder ? PathObstacle(*AProgramFolder, name) : std::string();
      !obstacle.empty()) {
    AError = Refused(line, obstacle);
    return false;
  }
  // The hash line is looked up under the same key in section SHA256, and an entry passes only with
  // a valid one.
  const std::string hashLine = AIni.ReadString("SHA256", AKey, "");
  if (!ParseHashLine(hashLine, AEntry.Sha256, AEntry.Size, AEntry.Mode)) {
    AError = Refused(line, "no valid SHA256 line");
    return false;
  }
  AEntry.Line = line;
  AEntry.Key = AKey;
  AEntry.Name = name;
  // The address is rebuilt from the checked name, not taken from the list's value, so what is
  // fetched is exactly the confined name.
  AEntry.URL = AFolderURL + EncodeURLPath(name);
  return true;
}

}  // namespace

std::string NameFromValue(const std::string& AValue, const std::string& AFolderURL) {
  // An empty address would be found at every position without advancing, so the value is returned
  // as it is.
  if (AFolderURL.empty()) return AValue;
  std::string name;
  size_t at = 0;
  for (size_t hit; (hit = AValue.find(AFolderURL, at)) != std::string::npos; at = hit + AFolderURL.size())
    name.append(AValue, at, hit - at);
  name.append(AValue, at, std::string::npos);
  return name;
}

bool IsConfinedName(const std::string& AName, std::string& AWhy) {
  if (AName.empty()) return AWhy = "empty name", false;
  // The limits are 1024 bytes per name and 255 per part.
  if (AName.size() > 1024) return AWhy = "name too long", false;
  if (AName.front() == '/') return AWhy = "absolute name", false;
  for (unsigned char c : AName) {
    // Backslash, colon and control characters are tested before the general character check, which
    // would refuse them too but with a vaguer reason.
    if (c == '\\') return AWhy = "backslash in the name", false;
    if (c == ':') return AWhy = "drive or scheme in the name", false;
    if (c < 0x20 || c == 0x7F) return AWhy = "control character in the name", false;
    if (c != '/' && !IsNameChar(c)) return AWhy = "character not allowed in a name", false;
  }
  for (const std::string& part : SplitParts(AName)) {
    if (part.empty()) return AWhy = "empty part in the name", false;
    if (part == "." || part == "..") return AWhy = "relative part in the name", false;
    if (part.front() == ' ' || part.back() == ' ') return AWhy = "blank at the edge of a part", false;
    if (part.size() > 255) return AWhy = "part too long", false;
  }
  return true;
}

// AProgramFolder must end in "/", since each part is appended directly. lstat does not follow
// links, so a link anywhere on the way is seen as one.
std::string PathObstacle(const std::string& AProgramFolder, const std::string& AName) {
  std::string path = AProgramFolder;
  const std::vector<std::string> parts = SplitParts(AName);
  for (size_t i = 0; i < parts.size(); ++i) {
    path += parts[i];
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};  // what is missing is created later
      return std::string("cannot be looked at: ") + std::strerror(errno);
    }
    if (S_ISLNK(st.st_mode)) return "passes a symbolic link";
    const bool last = i + 1 == parts.size();
    // For "bin/x.exe", "bin" must be a folder and "bin/x.exe" a regular file, or missing.
    if (!last && !S_ISDIR(st.st_mode)) return "a file stands where a folder of the name belongs";
    if (last && S_ISDIR(st.st_mode)) return "a folder stands at the file's name";
    if (last && !S_ISREG(st.st_mode)) return "something that is not a plain file stands at the file's name";
    path += '/';
  }
  return {};
}

std::string BackupNameOf(const std::string& AName) {
  const size_t slash = AName.find_last_of('/');
  const size_t dot = AName.find_last_of('.');
  // The dot counts only within the last part: "app/tool.exe" gives "app/tool.BAK", "v1.2/tool"
  // gives "v1.2/tool.BAK", and "cfg/.rc" gives "cfg/.BAK".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return AName.substr(0, dot) + ".BAK";
  return AName + ".BAK";
}

void AssignBackupNames(std::vector<TUpdateEntry>& AEntries) {
  // Every listed name is taken from the start, so no backup lands on a file of the list. Entries
  // are served in list order: for "a.exe" and "a.dll", the first gets "a.BAK" and the second
  // "a.dll.BAK"; if that is taken too, it gets "a.dll.1.BAK", then ".2" and so on.
  std::set<std::string> taken;
  for (const TUpdateEntry& e : AEntries) taken.insert(e.Name);
  for (TUpdateEntry& e : AEntries) {
    std::string backup = BackupNameOf(e.Name);
    if (taken.count(backup)) backup = e.Name + ".BAK";
    for (int n = 1; taken.count(backup); ++n) backup = e.Name + "." + std::to_string(n) + ".BAK";
    e.BackupName = backup;
    taken.insert(backup);
  }
}

std::string EncodeURLPath(const std::string& AName) {
  // Letters, digits, ".", "_", "-" and "/" pass. Every other byte becomes "%" and two upper-case
  // hex digits, so "my file(2).exe" becomes "my%20file%282%29.exe".
  static const char hex[] = "0123456789ABCDEF";
  std::string url;
  for (unsigned char c : AName) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

bool ParseHashLine(const std::string& AValue, std::string& ASha256, int64_t& ASize, int& AMode) {
  std::istringstream in(AValue);
  std::string sha, size, mode, rest;
  // The line needs exactly three fields: a missing one or a fourth fails.
  if (!(in >> sha >> size >> mode) || (in >> rest)) return false;
  sha = Lower(sha);
  if (sha.size() != 64 || !IsHex(sha)) return false;
  int64_t n = -1;
  // from_chars must consume the whole size text. It accepts a leading "-", which is why a negative
  // size is checked.
  const auto r = std::from_chars(size.data(), size.data() + size.size(), n);
  if (r.ec != std::errc() || r.ptr != size.data() + size.size() || n < 0) return false;
  // The mode is matched as text, only "644" or "755", and stored as the octal value. The outputs
  // are written only once every field has passed.
  if (mode != "644" && mode != "755") return false;
  ASha256 = sha;
  ASize = n;
  AMode = mode == "755" ? 0755 : 0644;
  return true;
}

namespace {

// The entries of a verified list's section HTTP, each checked as AcceptLine does; the first
// refusal goes to AList.Error and the entries that pass stay.
void ReadEntries(const Platform::TIniFile& AIni, const std::string* AProgramFolder, const std::string& AFolderURL,
                 TUpdateList& AList) {
  // A later line whose name was already accepted is refused as listed twice, and the first one
  // stays.
  std::set<std::string> names;
  for (const auto& [key, value] : AIni.ReadSectionPairs("HTTP")) {
    TUpdateEntry entry;
    std::string error;
    if (AcceptLine(AIni, key, value, AProgramFolder, AFolderURL, entry, error) && !names.insert(entry.Name).second)
      error = Refused(entry.Line, "listed twice");
    if (!error.empty()) {
      // Only the first refusal is kept, but the entries that pass still land in Entries.
      if (AList.Error.empty()) AList.Error = error;
      continue;
    }
    AList.Entries.push_back(std::move(entry));
  }
  // Backup names are given only over the accepted entries, after every line is read, so a refused
  // line takes no name.
  AssignBackupNames(AList.Entries);
}

}  // namespace

TUpdateList CheckUpdateList(const std::string& AList, const std::string& ASignature, const std::string& APublicKey,
                            const std::string& AProgramFolder, const std::string& AFolderURL,
                            const std::string& AInstalledVersion) {
  TUpdateList list;
  if (!Platform::VerifyUpdateList(AList, ASignature, APublicKey, list.Error)) return list;
  // Only the bytes that were verified are read, never the file again.
  const Platform::TIniFile ini = Platform::TIniFile::FromText(AList);
  list.NewVersion = ini.ReadString("Version", "Ver", "");
  // The version must be strictly above the installed one. An equal version is refused, and so is
  // an empty one over an empty installed version.
  if (!IsNewerVersion(list.NewVersion, AInstalledVersion)) {
    list.Error = "The update list is not newer than the installed version.";
    return list;
  }
  ReadEntries(ini, &AProgramFolder, AFolderURL, list);
  return list;
}

TUpdateList CheckSignedList(const std::string& AList, const std::string& ASignature, const std::string& APublicKey,
                            const std::string& AFolderPath) {
  TUpdateList list;
  if (!Platform::VerifyUpdateList(AList, ASignature, APublicKey, list.Error)) return list;
  const Platform::TIniFile ini = Platform::TIniFile::FromText(AList);
  list.NewVersion = ini.ReadString("Version", "Ver", "");
  // A run takes only lines of one update folder, whatever server the settings named then.
  std::string folderURL;
  for (const auto& [key, value] : ini.ReadSectionPairs("HTTP"))
    if (const size_t at = value.find(AFolderPath); folderURL.empty() && at != std::string::npos)
      folderURL = value.substr(0, at + AFolderPath.size());
  // With nullptr, what stands in the program folder now is not looked at.
  if (!folderURL.empty()) ReadEntries(ini, nullptr, folderURL, list);
  return list;
}

namespace {

// The three files of a list in the program folder; false with the reason in AError when one is
// missing, or is no regular file that can be read.
bool ReadListFiles(const std::string& AProgramFolder, std::string& AList, std::string& ASignature,
                   std::string& AKey, std::string& AError) {
  // The files are read in the order list, key, signature, and the first failure stops with its own
  // reason.
  if (!Platform::ReadSmallFile(AProgramFolder + Platform::UpdateListName, AList))
    return AError = "The update list is missing.", false;
  if (!Platform::ReadSmallFile(AProgramFolder + Platform::UpdatePublicKeyName, AKey))
    return AError = "The update key is missing.", false;
  if (!Platform::ReadSmallFile(AProgramFolder + Platform::UpdateSignatureName, ASignature))
    return AError = "The update list is not signed.", false;
  return true;
}

}  // namespace

TUpdateList LoadUpdateList(const std::string& AProgramFolder, const std::string& AFolderURL,
                           const std::string& AInstalledVersion) {
  std::string list, sig, key;
  TUpdateList result;
  if (!ReadListFiles(AProgramFolder, list, sig, key, result.Error)) return result;
  return CheckUpdateList(list, sig, key, AProgramFolder, AFolderURL, AInstalledVersion);
}

TUpdateList LoadSignedList(const std::string& AProgramFolder, const std::string& AFolderPath,
                           const std::string& AOtherKey) {
  std::string list, sig, key;
  TUpdateList result;
  if (!ReadListFiles(AProgramFolder, list, sig, key, result.Error)) return result;
  result = CheckSignedList(list, sig, key, AFolderPath);
  // Any Error, not only a failed signature, leads to a retry with AOtherKey. That result is taken
  // only when it has no Error; otherwise the first result is returned.
  if (!result.Error.empty() && !AOtherKey.empty()) {
    TUpdateList other = CheckSignedList(list, sig, AOtherKey, AFolderPath);
    if (other.Error.empty()) return other;
  }
  return result;
}

}  // namespace Updater
