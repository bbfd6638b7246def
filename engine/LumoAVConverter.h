// The engine's face to a program: the converter component that owns the conversion jobs, gives
// them their turns on worker threads or on the main thread, and reports log, progress and ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/FFmpegHlpr.h"
#include "engine/OptionRecords.h"

// Held in 32 bits; a job's verbosity is the ordinal minus one.
enum TLogLevel : int32_t { llQuiet = 0, llError = 1, llInfo = 2, llDebug = 3, llAll = 4 };
// Worker thread priority: SCHED_IDLE, nice +10, nice +5, nice 0.
enum TConvertPriority : uint8_t { tpIdle = 0, tpLowest = 1, tpLower = 2, tpNormal = 3 };

using TLogEvent = std::function<void(int AIndex, TLogLevel ALogLevel, const std::string& AMsg)>;
using TProgressEvent =
    std::function<void(int AIndex, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality,
                       float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration)>;
using TTerminateEvent = std::function<void(int AIndex, bool AFinished)>;

class TCustomAVConverter;

// The job as the converter sees it: its position, its recorded thread and its record copies.
class TFFmpegHlpr : public TCustomFFmpegHlpr {
public:
    explicit TFFmpegHlpr(std::recursive_mutex& ALock);
    // Waits for a started run before this part of the job goes away.
    ~TFFmpegHlpr() override;

    int Index = -1;                     // position in the converter's list; changed under EventLock
    std::atomic<uint32_t> ThreadID{0};  // engine serial recorded at the job's turn; 0 = none
    TInputOptions InputOptions;
    TOutputOptions OutputOptions;

    void SetInputOptions(const TInputOptions& AOptions) { InputOptions = AOptions; }
    void SetOutputOptions(const TOutputOptions& AOptions) { OutputOptions = AOptions; }
    void ResetInputOptions() { InputOptions = TInputOptions{}; }
    void ResetOutputOptions() { InitOutputOptions(OutputOptions); }

    // ==== options (OptionRecords.cpp) ====
    void ParseOptions(const std::string& AText);
};

// The converter's jobs; every job's Index equals its position. Guarded by the converter's EventLock.
class TFFmpegList {
public:
    explicit TFFmpegList(std::recursive_mutex& AEventLock);
    ~TFFmpegList();  // frees the jobs as Clear does
    TFFmpegList(const TFFmpegList&) = delete;
    TFFmpegList& operator=(const TFFmpegList&) = delete;

    int Count() const;
    // Throws std::out_of_range "List index out of bounds (%d)".
    TFFmpegHlpr* Items(int AIndex) const;
    int Add(std::unique_ptr<TFFmpegHlpr> AHlpr);
    // Asks the job to stop, waits for a started run to end (without the lock), takes it out,
    // renumbers the jobs behind it and releases it. Must not be called holding EventLock.
    void Delete(int AIndex);
    void Clear();
    TFFmpegHlpr* FindByThreadID(uint32_t ATid) const;

private:
    std::recursive_mutex& FEventLock;
    std::vector<std::unique_ptr<TFFmpegHlpr>> FItems;
};

class TLumoAbout {};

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
    AVFormatContext* InputFormatContext(int AIndex);
    TFFmpegHlpr* FFmpegHlprs(int AIndex);
    void Start(int AThreadCount);
    void Stop();
    void Pause();
    void Resume();
    void RemoveInputFile(int AIndex);
    void ClearInputFiles();

    std::string LastErrMsg;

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
    // Leaves the registry, cancels the start timers and frees every job (each stopped and waited
    // for). A derived class calls it first in its destructor, so no job calls into a part of the
    // converter that is already gone; later calls do nothing.
    void Shutdown();

    // EventLock held through this guard; the outermost guard of a thread runs the clean-up of
    // turns refused meanwhile once the lock has been left.
    class TEventLockGuard {
    public:
        explicit TEventLockGuard(TCustomAVConverter& AOwner);
        ~TEventLockGuard();
        TEventLockGuard(const TEventLockGuard&) = delete;
        TEventLockGuard& operator=(const TEventLockGuard&) = delete;

    private:
        TCustomAVConverter& FOwner;
    };

private:
    void StartNext();
    void StartJob(TFFmpegHlpr* AHlpr);
    void OnStartTimer(TFFmpegHlpr* AHlpr);
    void CancelStartTimer(TFFmpegHlpr* AHlpr);
    void CancelAllStartTimers();
    bool UsedByOtherJob(const TFFmpegHlpr* AHlpr, const std::string& APath);

    void* FOwner;
    TLumoAbout FAbout;

public:
    // Scheduling state (read by tests; guarded by EventLock).
    int NextIndex = -1;
    int RunThreadCount = 0;

private:
    std::atomic<TLogLevel> FLogLevel{llInfo};
    std::atomic<int> FProgressInterval{500};
    std::atomic<TConvertPriority> FThreadPriority{tpNormal};
    TLogEvent FOnLog;
    TProgressEvent FOnProgress;
    TTerminateEvent FOnTerminate;

public:
    std::recursive_mutex CodecLock;

protected:
    mutable std::recursive_mutex EventLock;
    TFFmpegList FList;

public:
    int FinishedCount = 0;
    int PendingCount = 0;

private:
    int FEventLockDepth = 0;                       // this converter's EventLock nesting on its holder
    bool FClearLogsPending = false;                // the run's final event asks for ClearLogBuffers
    bool FShutDown = false;
    std::vector<TFFmpegHlpr*> FRefusedJobs;        // turns refused under EventLock, cleaned after it
    std::map<TFFmpegHlpr*, uint64_t> FStartTimers;  // zero-thread mode: pending start timer per job
};

// Publishes the properties and events; all behaviour lies in the base.
class TLumoAVConverter : public TCustomAVConverter {
public:
    using TCustomAVConverter::TCustomAVConverter;
    ~TLumoAVConverter() override { Shutdown(); }
};
