// The hidden files that jobs write in place of existing outputs (".name.part-XXXXXX" beside the
// kept file), noted in a plain file of one path a line before each is made and struck off once it
// has been renamed or removed: a process killed in between leaves a note of what it left beside the
// user's files, and the program's next start removes exactly those.
#pragma once

#include <mutex>
#include <string>

class TReplacementRecord {
public:
    // ARecordFile: the record's path; its folder must exist. Several processes (and several
    // records in one process) may share one record file: every change of it is made under an
    // flock on "<record>.lock", and each record that has noted a file holds "<record>.users"
    // shared until it goes, so that no start removes a file that a running job still writes.
    explicit TReplacementRecord(std::string ARecordFile) : FRecordFile(std::move(ARecordFile)) {}
    ~TReplacementRecord();
    TReplacementRecord(const TReplacementRecord&) = delete;
    TReplacementRecord& operator=(const TReplacementRecord&) = delete;

    const std::string& RecordFile() const { return FRecordFile; }
    // Appends APath and flushes the record to the disk; false when it cannot be written.
    bool Add(const std::string& APath);
    // Strikes off one line that names APath; the record goes when no line is left.
    void Remove(const std::string& APath);

private:
    // Takes the shared hold on the record's users at the first note; false when it cannot.
    bool HoldRecord();

    std::mutex FLock;  // jobs on several threads note their first file at once
    const std::string FRecordFile;
    int FHeld = -1;  // the users lock's descriptor, from the first note on; guarded by FLock
};

// True when ABaseName has the form of a hidden replacement file's name: ".", a name, ".part-"
// and six letters or digits.
bool IsReplacementFileName(const std::string& ABaseName);

// Creates a new empty file beside APath with the hidden name and AMode, noted first in ARecord
// (when given), and returns it in AHidden. False when no such file can be made; the record then
// names nothing new.
bool CreateReplacementFile(const std::string& APath, unsigned AMode, TReplacementRecord* ARecord,
                           std::string& AHidden);

// Removes every file that the record ARecordFile names by an absolute path that still bears the
// hidden name and is a regular file, then the record itself; nothing at all while a record of a
// running process (this one included) holds it, since its jobs may be writing those files.
void RemoveRecordedReplacements(const std::string& ARecordFile);
