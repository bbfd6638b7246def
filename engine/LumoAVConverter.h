// The engine's face to a program: the converter component that owns the conversion jobs, gives
// them their turns on worker threads or on the main thread, and reports log, progress and ends.
// LumoAVConverter.cpp stays one unit: the list, the turns and the events share EventLock and the
// run's counters, whose rules read best in one place.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/ConverterTypes.h"
#include "engine/LockScope.h"
#include "engine/LogRouting.h"
#include "engine/OptionRecords.h"

// Known here by name only, so that a program that includes this header compiles none of FFmpeg's
// headers: the job and the converter's list of jobs are defined in engine/ConverterJobs.h, for the
// engine and its tests.
struct AVFormatContext;
class TCustomFFmpegHlpr;
class TFFmpegHlpr;
class TFFmpegList;
class TReplacementRecord;

class TLumoAbout {};

// The text of a failed call, kept for the thread that made the call: a handler that fails on a
// worker thread never puts its text where the main thread reads the text of its own failure. Each
// thread reads what its own calls last wrote; it reads like the string it holds.
class TThreadText {
public:
    TThreadText() = default;
    TThreadText(const TThreadText&) = delete;
    TThreadText& operator=(const TThreadText&) = delete;

    TThreadText& operator=(std::string AText);  // for the calling thread
    void clear() { *this = std::string(); }
    // The calling thread's text, which only that thread changes: valid until its next write.
    const std::string& str() const;
    operator const std::string&() const { return str(); }
    const char* c_str() const { return str().c_str(); }
    bool empty() const { return str().empty(); }
    size_t find(std::string_view AText, size_t APos = 0) const { return str().find(AText, APos); }
    size_t rfind(std::string_view AText, size_t APos = std::string::npos) const { return str().rfind(AText, APos); }
    bool operator==(std::string_view AText) const { return str() == AText; }
    friend std::string operator+(const std::string& ALeft, const TThreadText& ARight) { return ALeft + ARight.str(); }
    friend std::string operator+(const TThreadText& ALeft, const std::string& ARight) { return ALeft.str() + ARight; }
    friend std::ostream& operator<<(std::ostream& AOut, const TThreadText& AText);

private:
    mutable std::mutex FLock;  // taken for the copy only: nothing waits while holding it
    std::map<uint32_t, std::string> FTexts;  // by engine thread serial (never reused); no empty text
};

class TCustomAVConverter {
public:
    explicit TCustomAVConverter(void* AOwner = nullptr);
    virtual ~TCustomAVConverter();
    TCustomAVConverter(const TCustomAVConverter&) = delete;
    TCustomAVConverter& operator=(const TCustomAVConverter&) = delete;

    void* Owner() const { return FOwner; }
    TLumoAbout& About() { return FAbout; }

    bool LoadAVLibrary(const std::string& ADir, bool AVersioned);
    int AddInputFile(const std::string& AFileName, PInputOptions AOptions);
    bool SetOutputFile(int AIndex, const std::string& AFileName, POutputOptions AOptions);
    int InputFileCount();
    // The demuxer context of job AIndex's input; null once the job's clean-up has closed it.
    AVFormatContext* InputFormatContext(int AIndex);
    // The same input as a program reads it, with no FFmpeg type.
    TInputInfo InputInfo(int AIndex);
    // The job at AIndex. A program holds it only as a key that stays with the job while the
    // jobs before it go; the engine and its tests see its type through engine/ConverterJobs.h.
    TFFmpegHlpr* FFmpegHlprs(int AIndex);
    // What a program reads of job AIndex, copied in one step.
    TJobState JobState(int AIndex);
    // Waits, without the converter's lock, for the end of job AIndex's started run (or of a claim
    // on it); at once when it has none. False, without waiting, where that wait could never end:
    // inside an event handler, or on the thread of that run.
    bool WaitForJobEnd(int AIndex);
    void Start(int AThreadCount);
    void Stop();
    void Pause();
    void Resume();
    // From the main thread these wait for a run in progress to end. Where that wait could never
    // end (inside an event handler, or on the thread of that run) they wait for nothing:
    // RemoveInputFile returns false and leaves the job as it is; ClearInputFiles asks every job
    // to stop, frees those whose runs have ended and returns false with the others still listed.
    // LastErrMsg then says why.
    bool RemoveInputFile(int AIndex);
    bool ClearInputFiles();

    // What a program reads (the calls that read a job, the list, a handler or the scheduling
    // state) takes no EventLock: a handler of another converter, which holds that converter's
    // EventLock, may call them while a handler here calls into that converter.

    // The failed call's text for the thread that made the call (a handler on a worker thread has
    // its own); ClearInputFiles empties the calling thread's.
    TThreadText LastErrMsg;

    // Properties.
    // Read at each job's turn, which may come on a worker thread.
    TLogLevel LogLevel() const { return FLogLevel.load(); }
    void SetLogLevel(TLogLevel AValue) { FLogLevel.store(AValue); }
    int ProgressInterval() const { return FProgressInterval.load(); }
    void SetProgressInterval(int AValue);
    TConvertPriority ThreadPriority() const { return FThreadPriority.load(); }
    void SetThreadPriority(TConvertPriority AValue) { FThreadPriority.store(AValue); }
    TLogEvent OnLog() const;
    void SetOnLog(TLogEvent AHandler);
    TProgressEvent OnProgress() const;
    void SetOnProgress(TProgressEvent AHandler);
    TTerminateEvent OnTerminate() const;
    void SetOnTerminate(TTerminateEvent AHandler);
    // The file (one path a line, in a folder of the program's own) where the jobs added from now on
    // note each hidden file they write in place of an existing output before they make it; empty:
    // no note is kept.
    std::string ReplacementRecord() const;
    void SetReplacementRecord(const std::string& ARecordFile);
    // Removes the hidden files that the record ARecordFile names, which a process killed while it
    // replaced an output left beside the kept files, and then the record. At the program's start,
    // before any of its converters has set an output; nothing while a converter of a running
    // process (another, or this one) has noted a file there, since its jobs may still write them.
    static void RemoveRecordedReplacements(const std::string& ARecordFile);

    // The scheduling state (for tests and diagnostics).
    int NextIndex() const { return FNextIndex; }
    int RunThreadCount() const { return FRunThreadCount; }
    uint64_t RunNumber() const { return FRunNumber; }
    int FinishedCount() const { return FFinishedCount; }
    int PendingCount() const { return FPendingCount; }

    // Log routing: reports one library line for this converter; ClearLogBuffers drops the
    // pending text of every thread of the process.
    void DispatchLog(uint32_t AThreadID, int ALevel, const std::string& ALine);
    void ClearLogBuffers();

protected:
    virtual void DoLog(TCustomFFmpegHlpr* ASender, int ALevel, const std::string& AMsg);
    virtual void DoProgress(TCustomFFmpegHlpr* ASender, int AFrameNumber, int AFPS, int ACurrentDuration,
                            float AQuality, float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration);
    virtual void DoTerminate(TCustomFFmpegHlpr* ASender);

    // Binds the job's callbacks to this converter and appends it; returns its position.
    int AppendJob(std::unique_ptr<TFFmpegHlpr> AHlpr);
    // Leaves the registry and frees every job (each stopped and waited for, its start timer
    // cancelled). A derived class calls it first in its destructor, so no job calls into a part
    // of the converter that is already gone; later calls do nothing.
    void Shutdown();

    // EventLock held through this guard; the outermost guard of a thread runs the clean-up of
    // turns refused meanwhile, and frees the jobs removed meanwhile, once the lock has been left.
    class TEventLockGuard {
    public:
        explicit TEventLockGuard(TCustomAVConverter& AOwner);
        ~TEventLockGuard();
        TEventLockGuard(const TEventLockGuard&) = delete;
        TEventLockGuard& operator=(const TEventLockGuard&) = delete;

    private:
        TCustomAVConverter& FOwner;
        TEngineLockScope FScope;  // ends after the lock has been left
    };

private:
    void StartNext();
    // Under EventLock in the worker-thread mode; a job that cannot take the turn keeps every
    // setting of its own turn.
    void StartJob(TFFmpegHlpr* AHlpr);
    // The zero-thread mode's turn, on the main thread without EventLock, for a job claimed
    // under it.
    void StartClaimedJob(TFFmpegHlpr* AHlpr);
    void OnStartTimer(TFFmpegHlpr* AHlpr, uint64_t AToken);
    void CancelStartTimer(TFFmpegHlpr* AHlpr);
    void CancelAllStartTimers();
    // Stops AHlpr, waits for its run (or claim) to end, then takes it out under EventLock and
    // cancels its start timer in the same step, so that no timer can outlive it. A caller that
    // holds EventLock (an event handler) has the job freed once the lock has been left. Without
    // AForce a run that the caller may not wait for leaves the job untouched: false.
    bool RemoveJob(int AIndex, bool AForce);
    bool ClearJobs(bool AForce);
    std::unique_ptr<TFFmpegHlpr> TakeOut(TFFmpegHlpr* AHlpr);  // under EventLock
    void FreeRemoved(std::unique_ptr<TFFmpegHlpr> AHlpr);      // under EventLock
    // Waits without EventLock for the end of AHlpr's run, when it is still listed; false when
    // it is not. No other thread can free the job meanwhile. Outside EventLock.
    bool AwaitRunEnd(TFFmpegHlpr* AHlpr);
    bool HoldsEventLock() const { return FEventLockOwner.load() == std::this_thread::get_id(); }

    // The converter's place in the log routing: a member rather than a base, so that the routing,
    // called on any thread, never reads the converter's own vtable while a derived class is being
    // constructed or destroyed.
    class TRoutedLog final : public TLogSink {
    public:
        explicit TRoutedLog(TCustomAVConverter& AOwner) : FOwner(AOwner) {}
        void DispatchLog(uint32_t AThreadID, int ALevel, const std::string& ALine) override
        {
            FOwner.DispatchLog(AThreadID, ALevel, ALine);
        }

    private:
        TCustomAVConverter& FOwner;
    };
    TRoutedLog FLogSink{*this};
    void* FOwner;
    TLumoAbout FAbout;

    // Scheduling state, changed under EventLock; atomic for the reads.
    std::atomic<int> FNextIndex{-1};
    std::atomic<int> FRunThreadCount{0};
    std::atomic<uint64_t> FRunNumber{0};  // counts the calls of Start
    std::atomic<int> FFinishedCount{0};
    std::atomic<int> FPendingCount{0};

    std::atomic<TLogLevel> FLogLevel{llInfo};
    std::atomic<int> FProgressInterval{500};
    std::atomic<TConvertPriority> FThreadPriority{tpNormal};
    // Changed under EventLock and FReadLock; read under either.
    TLogEvent FOnLog;
    TProgressEvent FOnProgress;
    TTerminateEvent FOnTerminate;
    std::shared_ptr<TReplacementRecord> FReplacementRecord;
    mutable std::mutex FReadLock;  // taken last, for a copy only

public:
    std::recursive_mutex CodecLock;

protected:
    mutable std::recursive_mutex EventLock;
    std::unique_ptr<TFFmpegList> FList;  // made with the converter, over EventLock

private:
    int FEventLockDepth = 0;                       // this converter's EventLock nesting on its holder
    std::atomic<std::thread::id> FEventLockOwner{};  // the thread that holds EventLock through a guard
    bool FClearLogsPending = false;                // ClearLogBuffers asked for under EventLock
    bool FFinalRaised = false;                     // the final OnTerminate of the current run came
    bool FShutDown = false;
    std::vector<TFFmpegHlpr*> FRefusedJobs;        // turns refused under EventLock, cleaned after it
    std::vector<std::unique_ptr<TFFmpegHlpr>> FRemovedJobs;  // removed under EventLock, freed after it
    std::vector<std::unique_ptr<TFFmpegHlpr>> FAwaitedJobs;  // removed while waited for (Waiters)
    // Zero-thread mode: the pending start timer of each job, with the token its callback carries.
    struct TStartTimer {
        uint64_t Timer;
        uint64_t Token;
    };
    std::map<TFFmpegHlpr*, TStartTimer> FStartTimers;
    uint64_t FTimerTokens = 0;
};

// Publishes the properties and events; all behaviour lies in the base.
class TLumoAVConverter : public TCustomAVConverter {
public:
    using TCustomAVConverter::TCustomAVConverter;
    ~TLumoAVConverter() override { Shutdown(); }
};
