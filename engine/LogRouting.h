// FFmpeg's log output routed to the converters: the process-wide list of converters, the pending
// partial line of each thread, and the log callback that joins pieces into lines and offers each
// line to every converter.
#pragma once

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

// What the routing offers each whole line to: a converter, which reports it for the job that
// runs on the logging thread. Called with no engine lock held: not ConverterRegistry's, and, on
// the logging thread, no converter's EventLock or CodecLock (lines logged inside those wait).
class TLogSink {
public:
    virtual void DispatchLog(uint32_t AThreadID, int ALevel, const std::string& ALine) = 0;

protected:
    ~TLogSink() = default;  // a sink is never deleted through the routing
};

// Every converter that exists, in order of creation, with its own lock. The lock guards the list
// and the pending texts only: nothing waits for another lock while holding it, and each line is
// delivered after it has been released.
class TConverterRegistry {
public:
    void Add(TLogSink* ASink);
    // Once it returns no line is offered to ASink any more: it waits until every delivery to
    // ASink that other threads have begun has ended.
    void Remove(TLogSink* ASink);
    std::recursive_mutex& Lock() { return FLock; }
    // Under Lock().
    const std::vector<TLogSink*>& Items() const { return FItems; }

    // Offers one line to every converter listed, in order, each outside the lock; a converter
    // that leaves meanwhile is skipped, and cannot leave while its delivery is under way.
    void Deliver(uint32_t AThreadID, int ALevel, const std::string& ALine);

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

    // Marks ASink busy for the calling thread when it is still listed; false when it has left.
    bool BeginDelivery(TLogSink* ASink);
    void EndDelivery(TLogSink* ASink);

    std::recursive_mutex FLock;
    std::vector<TLogSink*> FItems;
    std::map<const TLogSink*, int> FDeliveries;  // deliveries under way, per converter
    std::condition_variable_any FDeliveryEnded;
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
// thread and offers every whole line to each converter, on the calling thread: at once, or,
// when the thread is inside an engine lock (TEngineLockScope), once it has left the last one.
// Nothing escapes it. A TLibraryLogMute (LogMute.h) alive on the calling thread silences it there.
void AVLogCallback(void* AContext, int ALevel, const char* AFormat, va_list AArgs);

// Splits ASource at the first ASeparator: AHead gets the text before it (all of ASource when
// there is none); with ARemove, ASource keeps only the text after it (empty when none).
void SplitAt(std::string& ASource, std::string_view ASeparator, bool ARemove, std::string& AHead);
