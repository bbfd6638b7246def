// The update list "Update.ini" as both programs accept it: signed by the maker's key, newer than
// the installed version, and every entry a confined name with its size, SHA-256 and mode. The
// converter offers only what the updater will install, so both check a list here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Updater {

struct TUpdateEntry {
  std::string Line;        // "key=value" as the list has it
  std::string Key;
  std::string Name;        // relative to the program folder, "/" between folders
  std::string URL;         // update folder address + the checked name, percent-encoded
  std::string Sha256;      // lower-case hex
  int64_t Size = -1;
  int Mode = 0644;
  std::string BackupName;  // relative to the program folder
};

struct TUpdateList {
  std::string NewVersion;               // Ver of section Version
  std::vector<TUpdateEntry> Entries;    // one per row, in list order
  // Why nothing may be installed from this list; empty when it may.
  std::string Error;
};

// Reads "Update.ini" of the program folder (ending in "/") and checks it as above.
TUpdateList LoadUpdateList(const std::string& AProgramFolder, const std::string& AFolderURL,
                           const std::string& AInstalledVersion);
// The same with the list's bytes and the trusted key already read.
TUpdateList CheckUpdateList(const std::string& AList, const std::string& ASignature, const std::string& APublicKey,
                            const std::string& AProgramFolder, const std::string& AFolderURL,
                            const std::string& AInstalledVersion);

// What a list in the program folder says, for what rests on a list that was installed from: the
// signature is checked (with Update.pub, or else with AOtherKey when one is given), but neither
// the version order nor what stands in the folder now, nor the server that the settings name
// now: the update folder's address is the one the list's lines give, up to AFolderPath. Error
// says why the list cannot be relied on; Entries holds the lines that pass.
TUpdateList LoadSignedList(const std::string& AProgramFolder, const std::string& AFolderPath,
                           const std::string& AOtherKey = std::string());
TUpdateList CheckSignedList(const std::string& AList, const std::string& ASignature, const std::string& APublicKey,
                            const std::string& AFolderPath);

// The value with every occurrence of the folder address removed.
std::string NameFromValue(const std::string& AValue, const std::string& AFolderURL);
// A relative name of plain parts: no "..", no drive, no leading separator, no "\", no control
// or special characters. AWhy gets the reason when it is refused.
bool IsConfinedName(const std::string& AName, std::string& AWhy);
// Why the name cannot be written below the program folder as it stands there now (a symbolic
// link on the way, a folder at the file's name, ...); empty when nothing is in the way.
std::string PathObstacle(const std::string& AProgramFolder, const std::string& AName);
// The name with its extension (from the last "." of the last part) replaced by ".BAK".
std::string BackupNameOf(const std::string& AName);
// Gives rows whose backup names would collide distinct backups.
void AssignBackupNames(std::vector<TUpdateEntry>& AEntries);
std::string EncodeURLPath(const std::string& AName);
// "<sha256 hex> <size> <mode>" of section SHA256.
bool ParseHashLine(const std::string& AValue, std::string& ASha256, int64_t& ASize, int& AMode);

}  // namespace Updater
