// The converter's jobs as the engine and its tests see them: the job with the converter's own
// fields, and the list that numbers the jobs. Implemented in LumoAVConverter.cpp. Programs never
// include this header: they reach a job through the converter's calls (engine/LumoAVConverter.h),
// which need none of FFmpeg's headers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/FFmpegHlpr.h"
#include "engine/OptionRecords.h"

// The job as the converter sees it: its position, its recorded thread and its record copies.
class TFFmpegHlpr : public TCustomFFmpegHlpr {
public:
    explicit TFFmpegHlpr(std::recursive_mutex& ALock);
    // Waits for a started run, cleans up, and only then gives up the job's file names, so that
    // no other job can take a name whose empty file this job may still delete.
    ~TFFmpegHlpr() override;

    int Index = -1;                     // position in the converter's list; changed under EventLock
    std::atomic<uint32_t> ThreadID{0};  // engine serial recorded at the job's turn; 0 = none
    const uint64_t Serial;              // names the job's files in ConverterRegistry
    // Under the converter's EventLock: the run (its Start's number) that gave the job its turn,
    // and the run in which its termination was counted; 0 = none.
    uint64_t TurnRun = 0;
    uint64_t EndedRun = 0;
    // Under EventLock: threads waiting for the job's run without the lock; a job removed by
    // another thread meanwhile is freed by the last of them.
    int Waiters = 0;
    TInputOptions InputOptions;
    TOutputOptions OutputOptions;

    void SetInputOptions(const TInputOptions& AOptions) { InputOptions = AOptions; }
    void SetOutputOptions(const TOutputOptions& AOptions) { OutputOptions = AOptions; }
    void ResetInputOptions() { InputOptions = TInputOptions{}; }
    void ResetOutputOptions() { InitOutputOptions(OutputOptions); }

    // The record's option lines (ParseOptionLines).
    void ParseOptions(const std::string& AText);
};

// The converter's jobs; every job's Index equals its position. Changed under the converter's
// EventLock; read under a lock of the list's own as well, which is taken last and held for the
// read only, so that a program reads the list without EventLock (a handler of another converter
// that holds its own EventLock may be the reader).
class TFFmpegList {
public:
    explicit TFFmpegList(std::recursive_mutex& AEventLock);
    ~TFFmpegList();  // frees the jobs as Clear does
    TFFmpegList(const TFFmpegList&) = delete;
    TFFmpegList& operator=(const TFFmpegList&) = delete;

    int Count() const;
    // Throws std::out_of_range "List index out of bounds (%d)".
    TFFmpegHlpr* Items(int AIndex) const;
    // AReader's result for the job at AIndex (Items' error when there is none), read while the job
    // cannot leave the list; AReader must not call into the list.
    template <typename TReader>
    auto Read(int AIndex, TReader AReader) const
    {
        std::lock_guard lock(FReadLock);
        return AReader(*At(AIndex));
    }
    int Add(std::unique_ptr<TFFmpegHlpr> AHlpr);
    // Takes AHlpr out of the list (null when it is not there) and renumbers the jobs behind it.
    std::unique_ptr<TFFmpegHlpr> Extract(const TFFmpegHlpr* AHlpr);
    bool Contains(const TFFmpegHlpr* AHlpr) const;
    // Asks the job to stop, waits for a started run to end (without the lock), takes it out,
    // renumbers the jobs behind it and releases it. Must not be called holding EventLock.
    // The converter uses neither Delete nor Clear (it takes a job out with Extract and frees it
    // after the lock, where it may wait); they serve the list's own destructor.
    void Delete(int AIndex);
    void Clear();
    TFFmpegHlpr* FindByThreadID(uint32_t ATid) const;

private:
    TFFmpegHlpr* At(int AIndex) const;  // under FReadLock
    std::recursive_mutex& FEventLock;
    mutable std::mutex FReadLock;
    std::vector<std::unique_ptr<TFFmpegHlpr>> FItems;
};
