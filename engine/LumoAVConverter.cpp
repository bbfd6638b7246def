#include "engine/LumoAVConverter.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "engine/AVUtilHlpr.h"
#include "engine/FFmpegLibraries.h"
#include "engine/LogRouting.h"
#include "engine/ThreadSerial.h"
#include "platform/MainLoop.h"

// ---------------------------------------------------------------------------------------------
// The job as the converter holds it

TFFmpegHlpr::TFFmpegHlpr(std::recursive_mutex& ALock) : TCustomFFmpegHlpr(ALock)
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
}

// ---------------------------------------------------------------------------------------------
// Job list

TFFmpegList::TFFmpegList(std::recursive_mutex& AEventLock) : FEventLock(AEventLock) {}

TFFmpegList::~TFFmpegList() { Clear(); }

int TFFmpegList::Count() const
{
    std::lock_guard lock(FEventLock);
    return static_cast<int>(FItems.size());
}

TFFmpegHlpr* TFFmpegList::Items(int AIndex) const
{
    std::lock_guard lock(FEventLock);
    if (AIndex < 0 || AIndex >= static_cast<int>(FItems.size()))
        throw std::out_of_range(Format("List index out of bounds (%d)", AIndex));
    return FItems[AIndex].get();
}

int TFFmpegList::Add(std::unique_ptr<TFFmpegHlpr> AHlpr)
{
    std::lock_guard lock(FEventLock);
    AHlpr->Index = static_cast<int>(FItems.size());
    FItems.push_back(std::move(AHlpr));
    return FItems.back()->Index;
}

void TFFmpegList::Delete(int AIndex)
{
    TFFmpegHlpr* job = Items(AIndex);
    job->Stop();
    job->WaitForRunEnd();  // without the lock: the run still raises its OnTerminate
    std::unique_ptr<TFFmpegHlpr> owned;
    {
        std::lock_guard lock(FEventLock);
        auto it = std::find_if(FItems.begin(), FItems.end(), [job](const auto& p) { return p.get() == job; });
        if (it == FItems.end())
            return;
        owned = std::move(*it);
        it = FItems.erase(it);
        for (; it != FItems.end(); ++it)
            (*it)->Index = static_cast<int>(it - FItems.begin());
    }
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
    std::lock_guard lock(FEventLock);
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
    ++FOwner.FEventLockDepth;
}

TCustomAVConverter::TEventLockGuard::~TEventLockGuard()
{
    const bool outermost = --FOwner.FEventLockDepth == 0;
    std::vector<TFFmpegHlpr*> refused;
    bool clearLogs = false;
    if (outermost) {
        refused.swap(FOwner.FRefusedJobs);
        clearLogs = std::exchange(FOwner.FClearLogsPending, false);
    }
    FOwner.EventLock.unlock();
    // Work that may log, and so needs the registry's lock, which comes before EventLock.
    for (TFFmpegHlpr* job : refused)
        job->FinishRefusal();
    if (clearLogs) {
        try {
            FOwner.ClearLogBuffers();
        } catch (...) {
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Component

TCustomAVConverter::TCustomAVConverter(void* AOwner) : FOwner(AOwner), FList(EventLock)
{
    NextIndex = -1;
    RunThreadCount = 0;
    PendingCount = 0;
    FinishedCount = 0;
    ConverterRegistry().Add(this);
}

TCustomAVConverter::~TCustomAVConverter() { Shutdown(); }

void TCustomAVConverter::Shutdown()
{
    if (FShutDown)
        return;
    FShutDown = true;
    ConverterRegistry().Remove(this);  // from now on no library line is offered to this converter
    {
        TEventLockGuard lock(*this);
        CancelAllStartTimers();
    }
    FList.Clear();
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
        if (job->OpenInputFile(AFileName))
            return AppendJob(std::move(job));
        LastErrMsg = job->LastErrMsg;
    } catch (const std::exception& e) {
        LastErrMsg = e.what();
    } catch (...) {
        LastErrMsg = "Unknown error";
    }
    return -1;  // the job is freed here, outside every lock
}

namespace {

bool SameFile(const std::string& A, const char* B)
{
    if (!B || !*B)
        return false;
    std::error_code ec;
    return std::filesystem::equivalent(A, B, ec) && !ec;
}

}  // namespace

bool TCustomAVConverter::SetOutputFile(int AIndex, const std::string& AFileName, POutputOptions AOptions)
{
    TFFmpegHlpr* job = FFmpegHlprs(AIndex);  // a bad position is the caller's error, not a result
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
        if (!ok)
            LastErrMsg = job->LastErrMsg;
        return ok;
    } catch (const std::exception& e) {
        LastErrMsg = e.what();
    } catch (...) {
        LastErrMsg = "Unknown error";
    }
    return false;
}

// Creating an output truncates the file: never one that another job reads or writes.
bool TCustomAVConverter::UsedByOtherJob(const TFFmpegHlpr* AHlpr, const std::string& APath)
{
    TEventLockGuard lock(*this);
    for (int i = 0; i < FList.Count(); ++i) {
        const TFFmpegHlpr* other = FList.Items(i);
        if (other == AHlpr)
            continue;
        for (int f = 0; f < MAX_FILES; ++f) {
            if (other->InputFiles[f] && SameFile(APath, other->InputFiles[f]->url))
                return true;
            if (other->OutputFiles[f] && SameFile(APath, other->OutputFiles[f]->url))
                return true;
            if (SameFile(APath, other->CreatedOutputs[f].Name.c_str()))
                return true;
        }
    }
    return false;
}

int TCustomAVConverter::InputFileCount()
{
    TEventLockGuard lock(*this);
    return FList.Count();
}

AVFormatContext* TCustomAVConverter::InputFormatContext(int AIndex)
{
    TEventLockGuard lock(*this);
    return FList.Items(AIndex)->InputFiles[0].get();
}

TFFmpegHlpr* TCustomAVConverter::FFmpegHlprs(int AIndex)
{
    TEventLockGuard lock(*this);
    return FList.Items(AIndex);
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
    TFFmpegHlpr* self = AHlpr.get();
    AHlpr->PathUsedByOtherJob = [this, self](const std::string& APath) { return UsedByOtherJob(self, APath); };
    TEventLockGuard lock(*this);
    return FList.Add(std::move(AHlpr));
}

// ---------------------------------------------------------------------------------------------
// Scheduling

void TCustomAVConverter::Start(int AThreadCount)
{
    ClearLogBuffers();
    TEventLockGuard lock(*this);
    NextIndex = 0;
    FinishedCount = 0;
    RunThreadCount = AThreadCount;
    PendingCount = FList.Count();
    int n = AThreadCount;
    while (PendingCount > 0) {
        StartNext();
        --n;
        if (n <= 0)
            break;
    }
}

// Always with EventLock held.
void TCustomAVConverter::StartNext()
{
    if (PendingCount <= 0)
        return;
    if (NextIndex >= FList.Count()) {
        // Jobs were removed during the run: positions beyond the list give no turn.
        PendingCount = 0;
        return;
    }
    --PendingCount;
    TFFmpegHlpr* job = FList.Items(NextIndex);
    if (RunThreadCount > 0) {
        StartJob(job);
    } else {
        CancelStartTimer(job);
        FStartTimers[job] = platform::MainLoop().StartTimer(100, [this, job] { OnStartTimer(job); });
    }
    ++NextIndex;
}

void TCustomAVConverter::StartJob(TFFmpegHlpr* AHlpr)
{
    AHlpr->ProgressIntervalUs = static_cast<int64_t>(ProgressInterval()) * 1000;
    AHlpr->SetVerbose(static_cast<int>(LogLevel()) - 1);
    if (RunThreadCount > 0) {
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
        } else {
            AHlpr->ThreadID = 0;
        }
    } else {
        AHlpr->DeferRefusalCleanup = false;
        AHlpr->ThreadID = CurrentThreadID();  // the main thread: timers fire there
        AHlpr->Start(false, ThreadPriority());
    }
}

void TCustomAVConverter::OnStartTimer(TFFmpegHlpr* AHlpr)
{
    {
        TEventLockGuard lock(*this);
        FStartTimers.erase(AHlpr);
    }
    StartJob(AHlpr);
}

// Under EventLock.
void TCustomAVConverter::CancelStartTimer(TFFmpegHlpr* AHlpr)
{
    auto it = FStartTimers.find(AHlpr);
    if (it == FStartTimers.end())
        return;
    platform::MainLoop().CancelTimer(it->second);
    FStartTimers.erase(it);
}

void TCustomAVConverter::CancelAllStartTimers()
{
    for (const auto& [job, timer] : FStartTimers)
        platform::MainLoop().CancelTimer(timer);
    FStartTimers.clear();
}

void TCustomAVConverter::Stop()
{
    TEventLockGuard lock(*this);
    PendingCount = 0;
    for (int i = 0; i < FList.Count(); ++i)
        FList.Items(i)->Stop();
}

void TCustomAVConverter::Pause()
{
    TEventLockGuard lock(*this);
    for (int i = 0; i < FList.Count(); ++i)
        FList.Items(i)->Pause();
}

void TCustomAVConverter::Resume()
{
    TEventLockGuard lock(*this);
    for (int i = 0; i < FList.Count(); ++i)
        FList.Items(i)->Resume();
}

void TCustomAVConverter::RemoveInputFile(int AIndex)
{
    {
        TEventLockGuard lock(*this);
        CancelStartTimer(FList.Items(AIndex));
    }
    FList.Delete(AIndex);
}

void TCustomAVConverter::ClearInputFiles()
{
    {
        TEventLockGuard lock(*this);
        CancelAllStartTimers();
    }
    FList.Clear();
    TEventLockGuard lock(*this);
    LastErrMsg.clear();
    RunThreadCount = 0;
}

void TCustomAVConverter::SetProgressInterval(int AValue) { FProgressInterval = AValue <= 100 ? 100 : AValue; }

// ---------------------------------------------------------------------------------------------
// Events

TLogEvent TCustomAVConverter::OnLog() const
{
    std::lock_guard lock(EventLock);
    return FOnLog;
}

void TCustomAVConverter::SetOnLog(TLogEvent AHandler)
{
    std::lock_guard lock(EventLock);
    FOnLog = std::move(AHandler);
}

TProgressEvent TCustomAVConverter::OnProgress() const
{
    std::lock_guard lock(EventLock);
    return FOnProgress;
}

void TCustomAVConverter::SetOnProgress(TProgressEvent AHandler)
{
    std::lock_guard lock(EventLock);
    FOnProgress = std::move(AHandler);
}

TTerminateEvent TCustomAVConverter::OnTerminate() const
{
    std::lock_guard lock(EventLock);
    return FOnTerminate;
}

void TCustomAVConverter::SetOnTerminate(TTerminateEvent AHandler)
{
    std::lock_guard lock(EventLock);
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
    if (FOnTerminate)
        FOnTerminate(static_cast<TFFmpegHlpr*>(ASender)->Index, ASender->Finished.load());
    ++FinishedCount;
    if (PendingCount > 0 && NextIndex >= FList.Count())
        PendingCount = 0;  // removed jobs: no position left to give
    if (PendingCount > 0) {
        StartNext();
    } else if (FinishedCount >= FList.Count()) {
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
    DoLog(FList.FindByThreadID(AThreadID), ALevel, ALine);
}

void TCustomAVConverter::ClearLogBuffers()
{
    std::lock_guard lock(ConverterRegistry().Lock());
    LogList().Clear();
}
