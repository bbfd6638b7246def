// Files of the program folder that an update touches, handled so that no crash leaves a broken
// install: fresh temporary files, a file written whole or not at all, the install journal that
// the next start of either program reads to complete or roll back an interrupted swap, and the
// clean-up of temporary files that a killed run left behind.
// Every path is walked from the program folder without following a symbolic link, and only
// regular files are read (see Platform::OpenRegularFileAt): whatever else stands at a name holds
// neither program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Updater {

struct TUpdateList;

// Prefix of every temporary file that an update makes in the program folder or below it: the
// prefix and TempNameLetters random lower-case letters and digits.
inline constexpr const char* TempPrefix = ".vlUpdate-";
inline constexpr size_t TempNameLetters = 12;
// The install journal, in the program folder.
inline constexpr const char* JournalName = ".vlUpdate.journal";
// The folders that a run made for new files, each noted with its relative name and what tells it
// from any other folder (device, inode, birth time) as soon as it is made; the note goes when the
// run keeps the folders or takes them away again.
inline constexpr const char* MadeFoldersName = ".vlUpdate.folders";

// A name of the form that CreateTempAt gives.
bool IsTempName(const std::string& ABase);
// ABackup is a name that AssignBackupNames may give AName.
bool IsBackupFormOf(const std::string& AName, const std::string& ABackup);

// The folder part of a relative name ("" for none) and its last part.
std::string ParentOf(const std::string& AName);
std::string BaseOf(const std::string& AName);

// Opens the folder AParent (relative, "/" between parts, empty for the program folder itself)
// without following links. With AMade, missing folders are created, noted in MadeFoldersName and
// listed there in the order made. -1 on failure, with the reason in AError.
int OpenFolderAt(const std::string& AProgramFolder, const std::string& AParent, std::vector<std::string>* AMade,
                 std::string& AError);
// Removes the folders that MadeFoldersName notes, deepest first, each only while it is the very
// folder noted and empty, and then the note; what is not a regular file at the note's name is
// neither read nor removed.
void RemoveMadeFolders(const std::string& AProgramFolder);
// The run keeps the folders it made: the note goes.
void KeepMadeFolders(const std::string& AProgramFolder);

// Creates a fresh, empty file named TempPrefix + random letters in the folder ADirFd, opened for
// writing (mode 0600). The descriptor, or -1 with the reason in AError.
int CreateTempAt(int ADirFd, std::string& AName, std::string& AError);

// Size and SHA-256 (hex) of a regular file of the folder, opened without following a link or waiting.
bool HashFileAt(int ADirFd, const std::string& ABase, int64_t& ASize, std::string& AHash);

// Writes AData to a fresh temporary file beside AFileName, flushes it to the disk and renames it
// over AFileName: the name then holds either the old bytes or all the new ones, and a symbolic
// link at the name is replaced, never followed.
class TReplacingFile {
public:
  TReplacingFile() = default;
  ~TReplacingFile();
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  // AFolder ends in "/". False with the reason when the temporary file cannot be made.
  bool Create(const std::string& AFolder, const std::string& ABaseName, std::string& AError);
  bool Write(const char* AData, size_t ASize);
  // Renames the written file over the name; false (the old file stays) when it cannot.
  bool Commit(std::string& AError);

private:
  void Discard();

  int FDirFd = -1;
  int FFd = -1;
  std::string FTempName;
  std::string FBaseName;
  bool FWriteFailed = false;
};

struct TJournalRow {
  std::string Name;        // relative to the program folder
  std::string BackupName;  // relative to the program folder
  std::string TempName;    // in the row's folder
  bool Existed = false;    // an installed file was there before
  std::string Sha256;      // of the new file
  int64_t Size = 0;
};

struct TJournal {
  std::string NewVersion;
  std::vector<TJournalRow> Rows;
};

// Writes the journal whole (temporary file, flushed, renamed, folder flushed) before the first
// change of a swap.
bool WriteJournal(const std::string& AProgramFolder, const TJournal& AJournal, std::string& AError);
// False when there is no journal or it cannot be read as one (anything but a regular file included).
bool ReadJournal(const std::string& AProgramFolder, TJournal& AJournal);
// Something stands at the journal's name, readable or not.
bool JournalExists(const std::string& AProgramFolder);
void RemoveJournal(const std::string& AProgramFolder);

// Why AJournal is not one that a run could have written from AList (the signed list it installs
// from) over the installed version AInstalledVersion; empty when it is. Such a run writes at
// least one row, each name once, every backup name one that AssignBackupNames gives, every
// temporary name of its own form, and the list's version, which is never below the installed one.
std::string JournalRefusal(const TJournal& AJournal, const TUpdateList& AList, const std::string& AInstalledVersion);

// Puts every row of a swap back as it was (see RecoverInstall) and then removes the journal;
// false, with the journal kept, when a row could not be put back.
bool RollBackInstall(const std::string& AProgramFolder, const TJournal& AJournal);

// Refused: the journal is not one a run could have written (see JournalRefusal) and is left as it is.
enum class TRecovery { Nothing, Completed, RolledBack, Failed, Refused };

struct TRecoveryResult {
  TRecovery What = TRecovery::Nothing;
  std::string Why;  // for Failed and Refused
};

// What a journal is checked against: the update folder's path on the server, to read the signed
// list that the run installed from (see LoadSignedList), and the version installed now.
struct TJournalOrigin {
  std::string FolderPath;
  std::string InstalledVersion;
};

// What an interrupted swap left: when every row already holds its new file, the install is
// completed (AWriteVersion records the new version); otherwise every replaced row is put back
// from its backup and every new file removed, so the old release stands. Temporary files of the
// journal's rows are removed. The journal goes once the folder holds one whole release; after a
// failure it stays for the next start. A journal that no run could have written from the signed
// list in the folder is refused: nothing is renamed, removed or recorded, and it stays.
TRecoveryResult RecoverInstall(const std::string& AProgramFolder, const TJournalOrigin& AOrigin,
                               const std::function<bool(const std::string& AVersion)>& AWriteVersion);

// The folders where runs put their temporary files: the program folder and each listed file's folder.
std::vector<std::string> TempFolders(const TUpdateList& AList);
// Removes the temporary files of earlier runs (names of the form IsTempName, plain files) in
// AFolders, then the folders that a killed run noted as made (see RemoveMadeFolders).
void RemoveDebris(const std::string& AProgramFolder, const std::vector<std::string>& AFolders);

}  // namespace Updater
