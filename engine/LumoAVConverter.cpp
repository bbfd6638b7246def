#include "engine/LumoAVConverter.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "engine/AVUtilHlpr.h"
#include "engine/ConverterJobs.h"
#include "engine/FFmpegLibraries.h"
#include "engine/ThreadSerial.h"
#include "engine/job/ReplacementRecord.h"
#include "platform/MainLoop.h"

// ---------------------------------------------------------------------------------------------
// The text of a failed call, per thread

TThreadText& TThreadText::operator=(std::string AText)
{
    const uint32_t thread = CurrentThreadID();
    std::lock_guard lock(FLock);
    if (AText.empty())
        FTexts.erase(thread);
    else
        FTexts[thread] = std::move(AText);
    return *this;
}

const std::string& TThreadText::str() const
{
    static const std::string None;
    const uint32_t thread = CurrentThreadID();
    // Other threads add and remove their own entries meanwhile; this one's stays where it is.
    std::lock_guard lock(FLock);
    const auto it = FTexts.find(thread);
    return it == FTexts.end() ? None : it->second;
}

std::ostream& operator<<(std::ostream& AOut, const TThreadText& AText) { return AOut << AText.str(); }

// ---------------------------------------------------------------------------------------------
// The job as the converter holds it

namespace {
std::atomic<uint64_t> NextJobSerial{1};
}  // namespace

TFFmpegHlpr::TFFmpegHlpr(std::recursive_mutex& ALock) : TCustomFFmpegHlpr(ALock), Serial(NextJobSerial++)
{
    Index = -1;
    ThreadID = 0;
    ResetInputOptions();
    ResetOutputOptions();
}

TFFmpegHlpr::~TFFmpegHlpr()
{
    Stop();
    WaitForRunEnd();
    try {
        Cleanup();
    } catch (...) {
    }
    ConverterRegistry().RemoveJobFiles(Serial);
}

void TFFmpegHlpr::ParseOptions(const std::string& AText) { ParseOptionLines(*this, AText); }

// ---------------------------------------------------------------------------------------------
// Job list

TFFmpegList::TFFmpegList(std::recursive_mutex& AEventLock) : FEventLock(AEventLock) {}

TFFmpegList::~TFFmpegList() { Clear(); }

int TFFmpegList::Count() const
{
    std::lock_guard lock(FReadLock);
    return static_cast<int>(FItems.size());
}

TFFmpegHlpr* TFFmpegList::At(int AIndex) const
{
    if (AIndex < 0 || AIndex >= static_cast<int>(FItems.size()))
        throw std::out_of_range(Format("List index out of bounds (%d)", AIndex));
    return FItems[AIndex].get();
}

TFFmpegHlpr* TFFmpegList::Items(int AIndex) const
{
    std::lock_guard lock(FReadLock);
    return At(AIndex);
}

int TFFmpegList::Add(std::unique_ptr<TFFmpegHlpr> AHlpr)
{
    std::lock_guard lock(FEventLock);
    std::lock_guard read(FReadLock);
    AHlpr->Index = static_cast<int>(FItems.size());
    FItems.push_back(std::move(AHlpr));
    return FItems.back()->Index;
}

std::unique_ptr<TFFmpegHlpr> TFFmpegList::Extract(const TFFmpegHlpr* AHlpr)
{
    std::lock_guard lock(FEventLock);
    std::lock_guard read(FReadLock);
    auto it = std::find_if(FItems.begin(), FItems.end(), [AHlpr](const auto& p) { return p.get() == AHlpr; });
    if (it == FItems.end())
        return nullptr;
    std::unique_ptr<TFFmpegHlpr> owned = std::move(*it);
    it = FItems.erase(it);
    for (; it != FItems.end(); ++it)
        (*it)->Index = static_cast<int>(it - FItems.begin());
    return owned;
}

bool TFFmpegList::Contains(const TFFmpegHlpr* AHlpr) const
{
    std::lock_guard lock(FReadLock);
    return std::any_of(FItems.begin(), FItems.end(), [AHlpr](const auto& p) { return p.get() == AHlpr; });
}

void TFFmpegList::Delete(int AIndex)
{
    TFFmpegHlpr* job = Items(AIndex);
    job->Stop();
    job->WaitForRunEnd();  // without the lock: the run still raises its OnTerminate
    std::unique_ptr<TFFmpegHlpr> owned = Extract(job);
    owned.reset();  // its clean-up may log, which takes the registry's lock: not under EventLock
}

void TFFmpegList::Clear()
{
    std::vector<TFFmpegHlpr*> jobs;
    {
        std::lock_guard lock(FEventLock);
        for (auto& job : FItems) {
            job->Stop();
            jobs.push_back(job.get());
        }
    }
    // Every run ends before any job moves, so each reports its termination at its own position.
    for (TFFmpegHlpr* job : jobs)
        job->WaitForRunEnd();
    while (Count() > 0)
        Delete(0);
}

TFFmpegHlpr* TFFmpegList::FindByThreadID(uint32_t ATid) const
{
    std::lock_guard lock(FReadLock);
    for (const auto& job : FItems)
        if (job->ThreadID.load() == ATid)
            return job.get();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// EventLock

TCustomAVConverter::TEventLockGuard::TEventLockGuard(TCustomAVConverter& AOwner) : FOwner(AOwner)
{
    FOwner.EventLock.lock();
    if (FOwner.FEventLockDepth++ == 0)
        FOwner.FEventLockOwner = std::this_thread::get_id();
}

TCustomAVConverter::TEventLockGuard::~TEventLockGuard()
{
    const bool outermost = --FOwner.FEventLockDepth == 0;
    std::vector<TFFmpegHlpr*> refused;
    std::vector<std::unique_ptr<TFFmpegHlpr>> removed;
    bool clearLogs = false;
    if (outermost) {
        refused.swap(FOwner.FRefusedJobs);
        removed.swap(FOwner.FRemovedJobs);
        clearLogs = std::exchange(FOwner.FClearLogsPending, false);
        FOwner.FEventLockOwner = std::thread::id();
    }
    FOwner.EventLock.unlock();
    // Work that may log, and so needs the registry's lock, which comes before EventLock.
    for (TFFmpegHlpr* job : refused) {
        const uint64_t serial = job->Serial;  // once the refusal is finished the job may be freed
        job->FinishRefusal();
        ConverterRegistry().RemoveJobFiles(serial);
    }
    removed.clear();
    if (clearLogs) {
        try {
            FOwner.ClearLogBuffers();
        } catch (...) {
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Component

TCustomAVConverter::TCustomAVConverter(void* AOwner) : FOwner(AOwner), FList(std::make_unique<TFFmpegList>(EventLock))
{
    ConverterRegistry().Add(&FLogSink);
}

TCustomAVConverter::~TCustomAVConverter() { Shutdown(); }

void TCustomAVConverter::Shutdown()
{
    if (FShutDown)
        return;
    FShutDown = true;
    ConverterRegistry().Remove(&FLogSink);  // from now on no library line is offered to this converter
    ClearJobs(true);
    TEventLockGuard lock(*this);
    CancelAllStartTimers();  // every timer went with its job; nothing may call into this converter now
}

bool TCustomAVConverter::LoadAVLibrary(const std::string& ADir, bool AVersioned)
{
    try {
        if (!LoadFFmpegLibraries(ADir.empty() ? nullptr : ADir.c_str(), AVersioned)) {
            LastErrMsg = LoadErrMsg;
            return false;
        }
        AVUtilHlpr::av_log_set_callback(AVLogCallback);
        return true;
    } catch (const std::exception& e) {
        LastErrMsg = e.what();
        return false;
    }
}

int TCustomAVConverter::AddInputFile(const std::string& AFileName, PInputOptions AOptions)
{
    if (!FFmpegLoaded) {
        LastErrMsg = "The FFmpeg libraries are not loaded";
        return -1;
    }
    auto job = std::make_unique<TFFmpegHlpr>(CodecLock);
    try {
        job->Reset();
        job->SetVerbose(static_cast<int>(LogLevel()) - 1);
        if (AOptions) {
            job->SetInputOptions(*AOptions);
            job->ParseOptions(AOptions->ExtOptions);
            job->SetInputFormat(AOptions->FileFormat);
        } else {
            job->ResetInputOptions();
        }
        if (job->OpenInputFile(AFileName)) {
            ConverterRegistry().AddJobFile(job->Serial, TCustomFFmpegHlpr::FFmpegPath(AFileName));
            return AppendJob(std::move(job));
        }
        LastErrMsg = job->LastErrMsg;
    } catch (const std::exception& e) {
        LastErrMsg = e.what();
    } catch (...) {
        LastErrMsg = "Unknown error";
    }
    return -1;  // the job is freed here, outside every lock
}

namespace {

// Why a job cannot take another output now; null when it can.
const char* OutputRefusal(const TFFmpegHlpr& AHlpr)
{
    if (AHlpr.Running)
        return "it is running";
    if (AHlpr.StopRequested)
        return "it has ended or was stopped";
    return nullptr;
}

}  // namespace

bool TCustomAVConverter::SetOutputFile(int AIndex, const std::string& AFileName, POutputOptions AOptions)
{
    TFFmpegHlpr* job = nullptr;
    {
        // A run may have begun, ended or cleaned the job up, and the set-up must not overlap a
        // turn: the claim makes a later turn refuse and a removal wait until it is done.
        TEventLockGuard lock(*this);
        job = FList->Items(AIndex);  // a bad position is the caller's error, not a result
        const char* refusal = OutputRefusal(*job);
        if (!refusal && !job->Claim())
            refusal = "it is busy";
        if (refusal) {
            LastErrMsg = Format("Cannot set the output file of job %d: %s", AIndex, refusal);
            return false;
        }
    }
    struct TUnclaim {
        TFFmpegHlpr* Job;
        ~TUnclaim() { Job->Unclaim(); }
    } unclaim{job};
    try {
        if (AOptions) {
            job->SetOutputOptions(*AOptions);
            job->ParseOptions(AOptions->ExtOptions);
            ApplyOutputOptions(*job, *AOptions);
            ApplyTarget(*job, *AOptions);
        } else {
            job->ResetOutputOptions();
        }
        const bool ok = job->OpenOutputFile(AFileName);
        if (ok)
            ConverterRegistry().AddJobFile(job->Serial, TCustomFFmpegHlpr::FFmpegPath(AFileName));
        else
            LastErrMsg = job->LastErrMsg;
        return ok;
    } catch (const std::exception& e) {
        LastErrMsg = e.what();
    } catch (...) {
        LastErrMsg = "Unknown error";
    }
    return false;
}

int TCustomAVConverter::InputFileCount() { return FList->Count(); }

AVFormatContext* TCustomAVConverter::InputFormatContext(int AIndex)
{
    return FList->Read(AIndex, [](const TFFmpegHlpr& AJob) { return AJob.InputFiles[0].get(); });
}

TInputInfo TCustomAVConverter::InputInfo(int AIndex)
{
    static_assert(UNKNOWN_DURATION == AV_NOPTS_VALUE);
    return FList->Read(AIndex, [](const TFFmpegHlpr& AJob) {
        const AVFormatContext* context = AJob.InputFiles[0].get();
        TInputInfo info;
        if (context) {
            info.FileName = context->url ? context->url : "";
            info.Duration = context->duration;
        }
        return info;
    });
}

TFFmpegHlpr* TCustomAVConverter::FFmpegHlprs(int AIndex) { return FList->Items(AIndex); }

TJobState TCustomAVConverter::JobState(int AIndex)
{
    return FList->Read(AIndex, [](const TFFmpegHlpr& AJob) {
        TJobState state;
        state.Running = AJob.Running.load();
        state.RunHasEnded = AJob.RunHasEnded();
        state.StopRequested = AJob.StopRequested.load();
        state.Finished = AJob.Finished.load();
        state.WrittenDuration = AJob.WrittenDuration.load();
        state.InPlaceOfKeptFile = AJob.InPlaceOfKeptFile.load();
        return state;
    });
}

int TCustomAVConverter::AppendJob(std::unique_ptr<TFFmpegHlpr> AHlpr)
{
    AHlpr->OnJobLog = [this](TCustomFFmpegHlpr* ASender, int ALevel, const std::string& AMsg) {
        DoLog(ASender, ALevel, AMsg);
    };
    AHlpr->OnJobProgress = [this](TCustomFFmpegHlpr* ASender, int AFrameNumber, int AFPS, int ACurrentDuration,
                                  float AQuality, float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration) {
        DoProgress(ASender, AFrameNumber, AFPS, ACurrentDuration, AQuality, ABitRate, ACurrentSize,
                   ATotalOutputDuration);
    };
    AHlpr->OnJobTerminate = [this](TCustomFFmpegHlpr* ASender) { DoTerminate(ASender); };
    // Creating an output empties the file: never one that another job of any converter holds.
    const uint64_t serial = AHlpr->Serial;
    AHlpr->PathUsedByOtherJob = [serial](const std::string& APath) {
        return ConverterRegistry().IsFileOfOtherJob(serial, APath);
    };
    TEventLockGuard lock(*this);
    AHlpr->ReplacementRecord = FReplacementRecord;
    return FList->Add(std::move(AHlpr));
}

std::string TCustomAVConverter::ReplacementRecord() const
{
    std::lock_guard lock(FReadLock);
    return FReplacementRecord ? FReplacementRecord->RecordFile() : std::string();
}

void TCustomAVConverter::SetReplacementRecord(const std::string& ARecordFile)
{
    auto record = ARecordFile.empty() ? nullptr : std::make_shared<TReplacementRecord>(ARecordFile);
    TEventLockGuard lock(*this);
    std::lock_guard read(FReadLock);
    FReplacementRecord = std::move(record);
}

void TCustomAVConverter::RemoveRecordedReplacements(const std::string& ARecordFile)
{
    ::RemoveRecordedReplacements(ARecordFile);
}

// ---------------------------------------------------------------------------------------------
// Scheduling

void TCustomAVConverter::Start(int AThreadCount)
{
    // From an event handler EventLock is already held, and the registry's lock comes first:
    // the clearing then waits until the lock has been left.
    if (!HoldsEventLock())
        ClearLogBuffers();
    TEventLockGuard lock(*this);
    if (FEventLockDepth > 1)
        FClearLogsPending = true;
    ++FRunNumber;
    FFinalRaised = false;
    CancelAllStartTimers();  // the turns that an earlier run had still to give are dropped
    FNextIndex = 0;
    FFinishedCount = 0;
    FRunThreadCount = AThreadCount;
    FPendingCount = FList->Count();
    int n = AThreadCount;
    while (FPendingCount > 0) {
        StartNext();
        --n;
        if (n <= 0)
            break;
    }
}

// Always with EventLock held.
void TCustomAVConverter::StartNext()
{
    if (FPendingCount <= 0)
        return;
    if (FNextIndex >= FList->Count()) {
        // Jobs were removed during the run: positions beyond the list give no turn.
        FPendingCount = 0;
        return;
    }
    --FPendingCount;
    TFFmpegHlpr* job = FList->Items(FNextIndex);
    if (FRunThreadCount > 0) {
        StartJob(job);
    } else {
        CancelStartTimer(job);
        const uint64_t token = ++FTimerTokens;
        const uint64_t timer = platform::MainLoop().StartTimer(100, [this, job, token] { OnStartTimer(job, token); });
        FStartTimers[job] = TStartTimer{timer, token};
    }
    ++FNextIndex;
}

namespace {

// A job that runs, has run, was asked to stop or is claimed refuses a turn.
bool RefusesTurn(const TFFmpegHlpr& AHlpr)
{
    return AHlpr.Running || AHlpr.StopRequested || !AHlpr.RunHasEnded();
}

// A turn reports at the converter's progress interval and logs at its level as they are when
// the turn is given.
void SetUpTurn(TFFmpegHlpr& AHlpr, const TCustomAVConverter& AConverter)
{
    AHlpr.ProgressIntervalUs = static_cast<int64_t>(AConverter.ProgressInterval()) * 1000;
    AHlpr.SetVerbose(static_cast<int>(AConverter.LogLevel()) - 1);
}

}  // namespace

void TCustomAVConverter::StartJob(TFFmpegHlpr* AHlpr)
{
    if (RefusesTurn(*AHlpr))
        return;  // its own turn's interval, verbosity and thread stay as they are
    AHlpr->TurnRun = FRunNumber;
    SetUpTurn(*AHlpr, *this);
    AHlpr->DeferRefusalCleanup = true;  // given under EventLock
    TFFmpegThread* thread = nullptr;
    try {
        thread = AHlpr->Start(true, ThreadPriority());
    } catch (...) {
        if (AHlpr->RefusalCleanupPending)
            FRefusedJobs.push_back(AHlpr);
        throw;
    }
    if (thread) {
        AHlpr->ThreadID = thread->ThreadID;
        thread->Resume();
    }
}

void TCustomAVConverter::StartClaimedJob(TFFmpegHlpr* AHlpr)
{
    SetUpTurn(*AHlpr, *this);
    AHlpr->DeferRefusalCleanup = false;
    AHlpr->ThreadID = CurrentThreadID();  // the main thread: timers fire there
    AHlpr->Start(false, ThreadPriority());
}

void TCustomAVConverter::OnStartTimer(TFFmpegHlpr* AHlpr, uint64_t AToken)
{
    {
        TEventLockGuard lock(*this);
        // A timer that was cancelled after the loop took it must not touch its job: the job
        // may be gone.
        const auto it = FStartTimers.find(AHlpr);
        if (it == FStartTimers.end() || it->second.Token != AToken)
            return;
        FStartTimers.erase(it);
        // The claim keeps a removal from freeing the job while it runs here without the lock.
        if (RefusesTurn(*AHlpr) || !AHlpr->Claim())
            return;
        AHlpr->TurnRun = FRunNumber;
    }
    struct TUnclaim {
        TFFmpegHlpr* Job;
        ~TUnclaim() { Job->Unclaim(); }
    } unclaim{AHlpr};
    StartClaimedJob(AHlpr);
}

// Under EventLock.
void TCustomAVConverter::CancelStartTimer(TFFmpegHlpr* AHlpr)
{
    auto it = FStartTimers.find(AHlpr);
    if (it == FStartTimers.end())
        return;
    platform::MainLoop().CancelTimer(it->second.Timer);
    FStartTimers.erase(it);
}

void TCustomAVConverter::CancelAllStartTimers()
{
    for (const auto& [job, timer] : FStartTimers)
        platform::MainLoop().CancelTimer(timer.Timer);
    FStartTimers.clear();
}

void TCustomAVConverter::Stop()
{
    TEventLockGuard lock(*this);
    FPendingCount = 0;
    for (int i = 0; i < FList->Count(); ++i)
        FList->Items(i)->Stop();
}

void TCustomAVConverter::Pause()
{
    TEventLockGuard lock(*this);
    for (int i = 0; i < FList->Count(); ++i)
        FList->Items(i)->Pause();
}

void TCustomAVConverter::Resume()
{
    TEventLockGuard lock(*this);
    for (int i = 0; i < FList->Count(); ++i)
        FList->Items(i)->Resume();
}

// Under EventLock.
std::unique_ptr<TFFmpegHlpr> TCustomAVConverter::TakeOut(TFFmpegHlpr* AHlpr)
{
    std::unique_ptr<TFFmpegHlpr> owned = FList->Extract(AHlpr);
    if (!owned)
        return nullptr;
    CancelStartTimer(AHlpr);
    // The run's count of ends covers the jobs in the list only.
    if (owned->EndedRun != 0 && owned->EndedRun == FRunNumber)
        --FFinishedCount;
    return owned;
}

// Under EventLock.
void TCustomAVConverter::FreeRemoved(std::unique_ptr<TFFmpegHlpr> AHlpr)
{
    if (!AHlpr)
        return;
    if (AHlpr->Waiters > 0)
        FAwaitedJobs.push_back(std::move(AHlpr));  // the last waiter frees it
    else
        FRemovedJobs.push_back(std::move(AHlpr));  // its clean-up may log: once EventLock is left
}

bool TCustomAVConverter::AwaitRunEnd(TFFmpegHlpr* AHlpr)
{
    {
        TEventLockGuard lock(*this);
        if (!FList->Contains(AHlpr))
            return false;
        ++AHlpr->Waiters;
    }
    AHlpr->WaitForRunEnd();  // without the lock: the run still raises its OnTerminate
    TEventLockGuard lock(*this);
    const bool listed = FList->Contains(AHlpr);
    if (--AHlpr->Waiters == 0 && !listed) {
        auto it = std::find_if(FAwaitedJobs.begin(), FAwaitedJobs.end(),
                               [AHlpr](const auto& AOwned) { return AOwned.get() == AHlpr; });
        if (it != FAwaitedJobs.end()) {
            FRemovedJobs.push_back(std::move(*it));
            FAwaitedJobs.erase(it);
        }
    }
    return listed;
}

namespace {

// Whether the calling thread may wait for the end of AHlpr's run: not from inside an engine lock
// (AInsideLock: an event handler holds EventLock, which every run needs to report its end), and
// not on the thread that runs it.
bool MayAwaitRun(const TFFmpegHlpr& AHlpr, bool AInsideLock)
{
    return !AInsideLock && AHlpr.ThreadID.load() != CurrentThreadID();
}

}  // namespace

bool TCustomAVConverter::WaitForJobEnd(int AIndex)
{
    TFFmpegHlpr* job = nullptr;
    const bool insideLock = TEngineLockScope::Active();
    {
        TEventLockGuard lock(*this);
        job = FList->Items(AIndex);
        if (job->RunHasEnded())
            return true;
        if (!MayAwaitRun(*job, insideLock))
            return false;
    }
    // Not listed any more: taken out by another thread, which waited for the run first.
    AwaitRunEnd(job);
    return true;
}

bool TCustomAVConverter::RemoveJob(int AIndex, bool AForce)
{
    TFFmpegHlpr* job = nullptr;
    const bool insideLock = TEngineLockScope::Active();
    {
        TEventLockGuard lock(*this);
        job = FList->Items(AIndex);
        if (!AForce && !job->RunHasEnded() && !MayAwaitRun(*job, insideLock)) {
            LastErrMsg = Format("Job %d is still running and was not removed: an event handler cannot wait for "
                                "the end of its run; remove it once the run has ended",
                                AIndex);
            return false;
        }
        job->Stop();
        if (job->RunHasEnded()) {
            FreeRemoved(TakeOut(job));
            return true;
        }
    }
    for (;;) {
        if (!AwaitRunEnd(job))
            return true;  // removed meanwhile by another thread
        TEventLockGuard lock(*this);
        if (!FList->Contains(job))
            return true;
        if (job->RunHasEnded()) {
            FreeRemoved(TakeOut(job));
            return true;
        }
    }
}

bool TCustomAVConverter::RemoveInputFile(int AIndex) { return RemoveJob(AIndex, false); }

bool TCustomAVConverter::ClearInputFiles() { return ClearJobs(false); }

bool TCustomAVConverter::ClearJobs(bool AForce)
{
    std::vector<TFFmpegHlpr*> jobs;
    bool mayWait = true;
    const bool insideLock = TEngineLockScope::Active();
    {
        TEventLockGuard lock(*this);
        for (int i = 0; i < FList->Count(); ++i) {
            TFFmpegHlpr* job = FList->Items(i);
            job->Stop();
            jobs.push_back(job);
            mayWait = mayWait && (AForce || job->RunHasEnded() || MayAwaitRun(*job, insideLock));
        }
    }
    if (!mayWait) {
        // Nothing is waited for: the jobs whose runs have ended go, the others stay listed.
        TEventLockGuard lock(*this);
        for (TFFmpegHlpr* job : jobs)
            if (FList->Contains(job) && job->RunHasEnded())
                FreeRemoved(TakeOut(job));
        const int left = FList->Count();
        FRunThreadCount = 0;
        if (left == 0) {
            LastErrMsg.clear();
            return true;
        }
        LastErrMsg = Format("%d jobs are still running and were not removed: an event handler cannot wait for "
                            "the end of their runs; clear the list again once the runs have ended",
                            left);
        return false;
    }
    // Every run ends before any job moves, so each reports its termination at its own position.
    for (TFFmpegHlpr* job : jobs)
        AwaitRunEnd(job);
    while (InputFileCount() > 0)
        if (!RemoveJob(0, AForce))
            break;
    TEventLockGuard lock(*this);
    FRunThreadCount = 0;
    if (FList->Count() > 0)
        return false;  // a job added meanwhile by a handler is running where no wait may end
    LastErrMsg.clear();
    return true;
}

void TCustomAVConverter::SetProgressInterval(int AValue) { FProgressInterval = AValue <= 100 ? 100 : AValue; }

// ---------------------------------------------------------------------------------------------
// Events

TLogEvent TCustomAVConverter::OnLog() const
{
    std::lock_guard lock(FReadLock);
    return FOnLog;
}

void TCustomAVConverter::SetOnLog(TLogEvent AHandler)
{
    // Under EventLock: a handler being called runs to its end first.
    std::lock_guard lock(EventLock);
    std::lock_guard read(FReadLock);
    FOnLog = std::move(AHandler);
}

TProgressEvent TCustomAVConverter::OnProgress() const
{
    std::lock_guard lock(FReadLock);
    return FOnProgress;
}

void TCustomAVConverter::SetOnProgress(TProgressEvent AHandler)
{
    // Under EventLock: a handler being called runs to its end first.
    std::lock_guard lock(EventLock);
    std::lock_guard read(FReadLock);
    FOnProgress = std::move(AHandler);
}

TTerminateEvent TCustomAVConverter::OnTerminate() const
{
    std::lock_guard lock(FReadLock);
    return FOnTerminate;
}

void TCustomAVConverter::SetOnTerminate(TTerminateEvent AHandler)
{
    // Under EventLock: a handler being called runs to its end first.
    std::lock_guard lock(EventLock);
    std::lock_guard read(FReadLock);
    FOnTerminate = std::move(AHandler);
}

void TCustomAVConverter::DoLog(TCustomFFmpegHlpr* ASender, int ALevel, const std::string& AMsg)
{
    TEventLockGuard lock(*this);
    if (!FOnLog)
        return;
    const int index = ASender ? static_cast<TFFmpegHlpr*>(ASender)->Index : -1;
    FOnLog(index, static_cast<TLogLevel>(std::clamp(ALevel + 1, 0, 4)), AMsg);
}

void TCustomAVConverter::DoProgress(TCustomFFmpegHlpr* ASender, int AFrameNumber, int AFPS, int ACurrentDuration,
                                    float AQuality, float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration)
{
    TEventLockGuard lock(*this);
    if (FOnProgress)
        FOnProgress(static_cast<TFFmpegHlpr*>(ASender)->Index, AFrameNumber, AFPS, ACurrentDuration, AQuality,
                    ABitRate, ACurrentSize, ATotalOutputDuration);
}

void TCustomAVConverter::DoTerminate(TCustomFFmpegHlpr* ASender)
{
    TEventLockGuard lock(*this);
    auto* job = static_cast<TFFmpegHlpr*>(ASender);
    if (FOnTerminate)
        FOnTerminate(job->Index, job->Finished.load());
    // Once its outputs are closed the job never writes or deletes a file again: its names are
    // free for new jobs (a refusal that cleans up after EventLock frees them then).
    if (job->OutputFileCount == 0)
        ConverterRegistry().RemoveJobFiles(job->Serial);
    ++FFinishedCount;
    job->EndedRun = FRunNumber;
    if (FPendingCount > 0 && FNextIndex >= FList->Count())
        FPendingCount = 0;  // removed jobs: no position left to give
    if (FPendingCount > 0) {
        StartNext();
    } else if (!FFinalRaised && FFinishedCount >= FList->Count()) {
        // Removed jobs no longer count, so every job still listed has ended: one final event.
        FFinalRaised = true;
        if (FOnTerminate)
            FOnTerminate(-1, true);
        FClearLogsPending = true;  // once EventLock has been left
    }
}

// ---------------------------------------------------------------------------------------------
// Log routing

void TCustomAVConverter::DispatchLog(uint32_t AThreadID, int ALevel, const std::string& ALine)
{
    TEventLockGuard lock(*this);
    DoLog(FList->FindByThreadID(AThreadID), ALevel, ALine);
}

void TCustomAVConverter::ClearLogBuffers()
{
    std::lock_guard lock(ConverterRegistry().Lock());
    LogList().Clear();
}
