// The update list as the updater accepts it: versions, names, backups, hash lines; and the
// maker's signing tool that makes such lists.
#include "shared/UpdateList.h"
#include "shared/VersionCompare.h"

#include "platform/UpdateSignature.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace Updater;

TEST(UpdateList, VersionsCompareTheirPartsAsNumbers) {
  // Each row is (release, installed, whether the release counts as newer).
  const std::tuple<const char*, const char*, bool> cases[] = {
      // a part of two digits is above one of one digit: an old list is never an update
      {"2010.1.10", "2010.1.9", true},   {"2010.1.9", "2010.1.10", false}, {"2010.1.2", "2010.1.10", false},
      {"2010.10.1", "2010.9.99", true},  {"2011.1.1", "2010.99.99", true}, {"99999999999999999999.1", "9.1", true},
      {"2010.1.02", "2010.1.2", false},  {"2010.1.2", "2010.1.02", false}, {"2010.1.2", "2010.1.2", false},
      {"", "", false},                   {"2010.1.3", "", true},           {"", "2010.1.2", false},
      {"2010.1.2.1", "2010.1.2", true},  {"2010.1.2", "2010.1.2.1", false},
      // a part that is not a number comes after every number, texts compare byte by byte
      {"2010.1.2a", "2010.1.2", true},   {"2010.1.2", "2010.1.2a", false}, {"2010.1.beta", "2010.1.99", true},
      {"2010.1.b", "2010.1.a", true},    {"\xC3\xA9", "z", true},          {"z", "\xC3\xA9", false}};
  // Equal texts, leading zeros ("02" vs "2") and both empty come out as neither newer; a 20-digit
  // part still compares correctly against 9.
  for (const auto& [release, installed, newer] : cases) {
    EXPECT_EQ(IsNewerVersion(release, installed), newer) << release << " vs " << installed;
    // The order is one order: never both ways round, and equal exactly when neither is newer.
    if (newer) {
      // Only newer rows are reversed, since for the others neither direction may be newer.
      EXPECT_FALSE(IsNewerVersion(installed, release)) << installed << " vs " << release;
    }
  }
}

TEST(UpdateList, EveryOccurrenceOfTheFolderAddressIsRemoved) {
  const std::string folder = "http://h/up/";
  // The folder address is removed wherever it occurs, not only at the start; an address from
  // another host comes back unchanged.
  EXPECT_EQ(NameFromValue("http://h/up/Trevacon", folder), "Trevacon");
  EXPECT_EQ(NameFromValue("http://h/up/LibAV/http://h/up/x.so", folder), "LibAV/x.so");
  EXPECT_EQ(NameFromValue("http://other/x", folder), "http://other/x");
}

TEST(UpdateList, NamesAreConfinedToThePlainPartsOfTheProgramFolder) {
  // Accepted names use ASCII letters, digits, inner spaces and . - _ + ( ) with '/' between
  // non-empty parts; dot parts, absolute paths, ':', backslashes, '%', control characters, '?',
  // '#', spaces at a part's edge and bytes outside ASCII are refused.
  const std::pair<const char*, bool> cases[] = {
      {"Trevacon", true},          {"LibAV/libmyutil.so", true}, {"Orvelle Video Converter.chm", true},
      {"a/b/c-1_2+(x).txt", true}, {"", false},                  {"../Trevacon", false},
      {"LibAV/../../x", false},    {"..", false},                {"./x", false},
      {"/etc/passwd", false},      {"C:x", false},               {"LibAV\\x.so", false},
      {"%2e%2e/x", false},         {"a//b", false},              {"a/", false},
      {"x\ty", false},             {"x\ny", false},              {"x?y", false},
      {"x#y", false},              {" lead", false},             {"trail /x", false},
      {"caf\xC3\xA9", false}};
  for (const auto& [name, ok] : cases) {
    std::string why;
    EXPECT_EQ(IsConfinedName(name, why), ok) << name << ": " << why;
    if (!ok) {
      // Every refusal must fill in a reason.
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(UpdateList, WhatStandsInTheWayOfANameIsSaidAsItIs) {
  namespace fs = std::filesystem;
  std::string dirName = (fs::temp_directory_path() / "orvelle-path-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so the string must end
  // in those six characters.
  ASSERT_NE(::mkdtemp(dirName.data()), nullptr);
  const fs::path dir = dirName;
  // "libmyutil.so" is made as a folder, so a file of that name would collide with it.
  fs::create_directories(dir / "LibAV" / "libmyutil.so");
  std::ofstream(dir / "Readme.txt") << "x";
  // "Linked" is a symbolic link to LibAV, for the case where a name passes through a link.
  fs::create_directory_symlink(dir / "LibAV", dir / "Linked");
  // An empty reason means nothing is in the way, including a name whose folders do not exist yet.
  const std::pair<const char*, const char*> cases[] = {{"Trevacon", ""},
                                                       {"New/Folder/file", ""},
                                                       {"LibAV/libmyutil.so", "a folder stands at the file's name"},
                                                       {"Readme.txt/x", "a file stands where a folder of the name belongs"},
                                                       {"Linked/x", "passes a symbolic link"}};
  for (const auto& [name, why] : cases) EXPECT_EQ(PathObstacle(dir.string() + "/", name), why) << name;
  fs::remove_all(dir);
}

TEST(UpdateList, BackupNamesReplaceTheExtensionOfTheLastPart) {
  // Only the last extension of the last part becomes ".BAK": a dot in a folder name is left alone
  // and "x.tar.gz" keeps ".tar".
  const std::pair<const char*, const char*> cases[] = {{"Trevacon", "Trevacon.BAK"},
                                                       {"Trevacon.exe", "Trevacon.BAK"},
                                                       {"LibAV/libmyutil.so", "LibAV/libmyutil.BAK"},
                                                       {"a.d/file", "a.d/file.BAK"},
                                                       {"x.tar.gz", "x.tar.BAK"}};
  for (const auto& [name, backup] : cases) EXPECT_EQ(BackupNameOf(name), backup) << name;
}

TEST(UpdateList, RowsDifferingOnlyInTheirExtensionKeepSeparateBackups) {
  std::vector<TUpdateEntry> rows(4);
  rows[0].Name = "help.chm";
  rows[1].Name = "help.txt";
  rows[2].Name = "Trevacon";
  // help.chm, coming first, takes "help.BAK", so help.txt falls back to its full name plus ".BAK";
  // Trevacon.txt does the same for "Trevacon.BAK".
  rows[3].Name = "Trevacon.txt";  // its own backup would be "Trevacon.BAK", already taken
  AssignBackupNames(rows);
  EXPECT_EQ(rows[0].BackupName, "help.BAK");
  EXPECT_EQ(rows[1].BackupName, "help.txt.BAK");
  EXPECT_EQ(rows[2].BackupName, "Trevacon.BAK");
  EXPECT_EQ(rows[3].BackupName, "Trevacon.txt.BAK");
}

TEST(UpdateList, HashLinesGiveHashSizeAndMode) {
  const std::string hex(64, 'a');
  std::string sha;
  int64_t size = 0;
  int mode = 0;
  // The mode's digits are read as octal, "755" giving 0755, and uppercase hex comes back
  // lowercase.
  ASSERT_TRUE(ParseHashLine(hex + " 1024 755", sha, size, mode));
  EXPECT_EQ(sha, hex);
  EXPECT_EQ(size, 1024);
  EXPECT_EQ(mode, 0755);
  ASSERT_TRUE(ParseHashLine(std::string(64, 'B') + " 0 644", sha, size, mode));
  EXPECT_EQ(sha, std::string(64, 'b'));
  // Refused in turn: no mode, a negative size, mode 777, 63 hex digits, non-hex digits, an extra
  // field and a size in exponent form.
  for (const std::string& bad : {hex + " 10", hex + " -1 644", hex + " 10 777", hex.substr(1) + " 10 644",
                                std::string(64, 'g') + " 10 644", hex + " 10 644 x", hex + " 1e3 644"})
    EXPECT_FALSE(ParseHashLine(bad, sha, size, mode)) << bad;
}

TEST(UpdateList, AddressesAreRebuiltFromTheCheckedName) {
  // Spaces become %20 and '+' becomes %2B, while '/' between parts stays as it is.
  EXPECT_EQ(EncodeURLPath("Orvelle Video Converter.chm"), "Orvelle%20Video%20Converter.chm");
  EXPECT_EQ(EncodeURLPath("LibAV/lib+x.so"), "LibAV/lib%2Bx.so");
}

// ---- the maker's signing tool ----

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string Slurp(const std::filesystem::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(SignUpdate, ItsKeysHashLinesAndSignaturesAreWhatTheUpdaterChecks) {
  namespace fs = std::filesystem;
  std::string dirName = (fs::temp_directory_path() / "orvelle-sign-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dirName.data()), nullptr);
  const fs::path dir = dirName;
  const std::string tool = ORVELLE_SIGN_UPDATE;
  // std::system runs the text through the shell, so redirections in the arguments work; a non-zero
  // result means the tool failed.
  const auto run = [&](const std::string& AArgs) { return std::system((tool + " " + AArgs).c_str()); };
  ASSERT_EQ(run("keygen " + (dir / "secret.key").string() + " " + (dir / "Update.pub").string()), 0);
  // The secret key is readable and writable by its owner only, mode 0600.
  EXPECT_EQ(fs::status(dir / "secret.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A second keygen onto an existing secret key must fail; its error text is discarded.
  EXPECT_NE(run("keygen " + (dir / "secret.key").string() + " " + (dir / "other.pub").string() + " 2>/dev/null"), 0);
  std::ofstream(dir / "Trevacon") << "converter";
  ASSERT_EQ(run("hash " + (dir / "Trevacon").string() + " 755 > " + (dir / "line").string()), 0);
  std::string sha;
  int64_t size = 0;
  int mode = 0;
  std::string line = Slurp(dir / "line");
  // Only the first line of the tool's output is parsed, with the same parser the updater uses.
  ASSERT_TRUE(ParseHashLine(line.substr(0, line.find('\n')), sha, size, mode)) << line;
  EXPECT_EQ(sha, Platform::Sha256Hex("converter"));
  EXPECT_EQ(size, 9);
  EXPECT_EQ(mode, 0755);
  std::ofstream(dir / "Update.ini", std::ios::binary) << "[Version]\r\nVer=2011.1.1\r\n";
  // The folder now holds the list, the signature the tool wrote and the public key from keygen,
  // which is what the folder check below verifies.
  ASSERT_EQ(run("sign " + (dir / "secret.key").string() + " " + (dir / "Update.ini").string()), 0);
  std::string error;
  EXPECT_TRUE(Platform::VerifyUpdateListInFolder(dir.string() + "/", error)) << error;
  fs::remove_all(dir);
}

TEST(SignUpdate, TheProgramsTrustTheKeyNamedAtConfigureTime) {
  const std::string configured = Slurp(ORVELLE_UPDATE_PUBLIC_KEY);
  std::string key;
  // The configured key must be hex for exactly 32 bytes, the size of a libsodium signing public
  // key.
  EXPECT_TRUE(Platform::ParseHexKey(configured, 32, key)) << ORVELLE_UPDATE_PUBLIC_KEY;
  // The installed key file must match the configured one byte for byte.
  EXPECT_EQ(Slurp(ORVELLE_INSTALLED_KEY), configured);
}
