// FFmpeg's log output routed to the converters: the process-wide list of converters, the pending
// partial line of each thread, and the log callback that joins pieces into lines and offers each
// line to every converter.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

// What the routing offers each whole line to: a converter, which reports it for the job that
// runs on the logging thread. Called under ConverterRegistry's lock.
class TLogSink {
public:
    virtual void DispatchLog(uint32_t AThreadID, int ALevel, const std::string& ALine) = 0;

protected:
    ~TLogSink() = default;  // a sink is never deleted through the routing
};

// Every converter that exists, in order of creation, with its own lock. The lock is recursive:
// an OnLog handler may log again on the same thread.
class TConverterRegistry {
public:
    void Add(TLogSink* ASink);
    void Remove(TLogSink* ASink);
    std::recursive_mutex& Lock() { return FLock; }
    // Under Lock().
    const std::vector<TLogSink*>& Items() const { return FItems; }

    // The files that the jobs of every converter read or write, by job serial, so that no job
    // empties or deletes a file that another job of any converter holds. Its own lock comes
    // last: it may be taken under every other engine lock, and nothing is taken under it.
    void AddJobFile(uint64_t AJob, const std::string& AFileName);
    void RemoveJobFiles(uint64_t AJob);
    bool IsFileOfOtherJob(uint64_t AJob, const std::string& AFileName) const;

private:
    // A name as the same-file check compares it: absolute and normalised, plus the device and
    // inode when the file existed as the name was taken.
    struct TFileKey {
        std::string Path;
        dev_t Device = 0;
        ino_t Inode = 0;
        bool Known = false;
        bool SameFile(const TFileKey& AOther) const;
    };
    static TFileKey KeyOf(const std::string& AFileName);

    std::recursive_mutex FLock;
    std::vector<TLogSink*> FItems;
    mutable std::mutex FFilesLock;
    std::multimap<uint64_t, TFileKey> FFiles;
};
TConverterRegistry& ConverterRegistry();

// One thread's text after its last line feed.
struct TLogItem {
    uint32_t ThreadID = 0;  // 0 = free
    std::string Pending;
};

// The pending texts of all threads; every access is under ConverterRegistry's lock.
class TLogList {
public:
    TLogItem& FindOrAdd(uint32_t AThreadID);
    void Clear();

private:
    TLogItem FFirst;
    std::vector<TLogItem> FChain;  // items behind the first, newest first
};
TLogList& LogList();

// The line buffer of one callback call, terminating zero included.
constexpr size_t LOG_LINE_SIZE = 2048;

// Installed with av_log_set_callback. Drops messages above LogVerbosity, joins pieces per
// thread and offers every whole line to each converter. Nothing escapes it. A TLibraryLogMute
// (LogMute.h) alive on the calling thread silences it there.
void AVLogCallback(void* AContext, int ALevel, const char* AFormat, va_list AArgs);

// Splits ASource at the first ASeparator: AHead gets the text before it (all of ASource when
// there is none); with ARemove, ASource keeps only the text after it (empty when none).
void SplitAt(std::string& ASource, std::string_view ASeparator, bool ARemove, std::string& AHead);
