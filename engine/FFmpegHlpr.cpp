#include "engine/FFmpegHlpr.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/FFmpegLibraries.h"
#include "engine/LogMute.h"
#include "engine/job/ReplacementRecord.h"
#include "engine/ThreadSerial.h"

// ---------------------------------------------------------------------------------------------
// Worker thread

namespace {

// The nice value of each priority; tpIdle is the SCHED_IDLE policy instead.
int NiceOf(TConvertPriority APriority)
{
    switch (APriority) {
    case tpLowest: return 10;
    case tpLower: return 5;
    default: return 0;
    }
}

// Applies APriority to the calling thread. A thread inherits the policy and nice value of the
// thread that created it (often the worker of the job before), and going back up needs a
// privilege, so a refusal is logged and the job runs on at the priority it has.
void ApplyPriority(TCustomFFmpegHlpr& AHlpr, TConvertPriority APriority)
{
    int policy = SCHED_OTHER;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    param.sched_priority = 0;
    if (APriority == tpIdle) {
        if (policy != SCHED_IDLE) {
            const int rc = pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
            if (rc != 0)
                AHlpr.Log(1, Format("Could not set the idle thread priority: %s", std::strerror(rc)));
        }
        return;
    }
    if (policy == SCHED_IDLE) {
        const int rc = pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
        if (rc != 0)
            AHlpr.Log(1, Format("Could not leave the idle thread priority: %s", std::strerror(rc)));
    }
    const pid_t tid = gettid();
    const int nice = NiceOf(APriority);
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && current == nice)
        return;
    if (setpriority(PRIO_PROCESS, tid, nice) != 0) {
        const int err = errno;
        AHlpr.Log(1, Format("Could not set the thread priority to nice %d: %s", nice, std::strerror(err)));
    }
}

}  // namespace

TFFmpegThread::TFFmpegThread(TCustomFFmpegHlpr* AHlpr, TConvertPriority APriority)
    : FHlpr(AHlpr), ThreadID(NewThreadID()), FPriority(APriority)
{
    std::thread(&TFFmpegThread::Entry, this).detach();
}

void TFFmpegThread::Resume()
{
    std::lock_guard lock(FGateLock);
    FResumed = true;
    FGate.notify_all();
}

void TFFmpegThread::Execute()
{
    ApplyPriority(*FHlpr, FPriority);
    FHlpr->Run();
}

void TFFmpegThread::Entry(TFFmpegThread* ASelf)
{
    {
        std::unique_lock lock(ASelf->FGateLock);
        ASelf->FGate.wait(lock, [ASelf] { return ASelf->FResumed; });
    }
    AdoptThreadID(ASelf->ThreadID);
    TCustomFFmpegHlpr* job = ASelf->FHlpr;
    try {
        if (job)
            ASelf->Execute();
    } catch (...) {
        // Run has already terminated the job; the failure ends this thread without a message.
    }
    delete ASelf;
    if (job)
        job->SignalRunEnd();  // the last access to the job
}

// ---------------------------------------------------------------------------------------------
// Life cycle

TCustomFFmpegHlpr::TCustomFFmpegHlpr(std::recursive_mutex& ALock) : CodecLock(ALock) {}

TCustomFFmpegHlpr::~TCustomFFmpegHlpr()
{
    Stop();
    WaitForRunEnd();
    try {
        Cleanup();
    } catch (...) {
    }
}

void TCustomFFmpegHlpr::SetDefaults()
{
    static_cast<TJobSettings&>(*this) = TJobSettings{};
    // The defaults count nothing yet, as a run starts.
    static_cast<TRunTotals&>(*this) = TRunTotals{};
}

// ---------------------------------------------------------------------------------------------
// Option holders, made when an option line first needs one

AVCodecContext* NewCodecOptionHolder(int AMediaType)
{
    if (!FFmpegLoaded || AMediaType < 0 || AMediaType > 4)
        return nullptr;
    // A media type's own defaults win over the shared ones ("b" is 200000 for video, 128000 for
    // audio), as the old per-type allocation gave them.
    static constexpr int TypeFlags[5] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                         AV_OPT_FLAG_SUBTITLE_PARAM, 0};
    AVCodecContext* holder = AVCodecHlpr::avcodec_alloc_context3(nullptr);
    if (!holder)
        return nullptr;
    holder->codec_type = static_cast<AVMediaType>(AMediaType);
    AVUtilHlpr::av_opt_set_defaults2(holder, TypeFlags[AMediaType], TypeFlags[AMediaType]);
    return holder;
}

AVFormatContext* NewFormatOptionHolder(int)
{
    return FFmpegLoaded ? AVFormatHlpr::avformat_alloc_context() : nullptr;
}

SwsContext* NewScalerOptionHolder(int)
{
    if (!FFmpegLoaded)
        return nullptr;
    SwsContext* holder = SwScaleHlpr::sws_alloc_context();
    if (holder)
        AVUtilHlpr::av_opt_set_int(holder, "sws_flags", SWS_BICUBIC, 0);
    return holder;
}

void TCustomFFmpegHlpr::Reset()
{
    if (!FFmpegLoaded)
        return;
    Cleanup();
    SetDefaults();
    Running = false;
    StopRequested = false;
    // The option holders are made by the first option line that needs each (they start empty).
}

void TCustomFFmpegHlpr::Cleanup()
{
    if (!FFmpegLoaded)
        return;
    for (auto& opts : AVCodecOpts)
        opts.reset();
    AVFormatOpts.reset();
    SwsOpts.reset();
    ClearPrivateOptions();
    ReleaseStreamSetups();
    CloseOutputs();
    for (auto& input : InputFiles)
        input.reset();
    InputFileCount = 0;
    VideoStatsFile.reset();
    static_cast<TReleasedSettings&>(*this) = TReleasedSettings{};
    ReleaseRunState();  // the working buffers of a run, and any records a caller made by hand
}

namespace {

// Whether a demuxer opens the file and reads a packet from it, as a player starts: the test of an
// output whose writing failed (an MP4 without its index fails it; an AVI without its index plays).
// The library's complaints about the damaged file are muted: the failed write has been said.
bool HoldsReadableMedia(const std::string& APath)
{
    const TLibraryLogMute mute;
    AVFormatContext* raw = nullptr;
    if (AVFormatHlpr::avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0)
        return false;
    const TInputContextPtr input(raw);
    const TPacketPtr packet = NewPacket();
    return packet && AVFormatHlpr::av_read_frame(input.get(), packet.get()) >= 0;
}

// Deletes the output that the job created when it is still that very file (same device and
// inode), a regular file, and empty, or of no use (AUseless, asked only then). Devices, pipes and
// other people's files are never touched.
void DeleteIfEmpty(const std::string& AName, const TCustomFFmpegHlpr::TCreatedOutput& ACreated,
                   const std::function<bool()>& AUseless)
{
    if (AName.empty())
        return;
    struct stat st{};
    if (::lstat(AName.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // Beyond its first byte only a file known to be the job's own goes.
    const bool sameFile = ACreated.Known && st.st_dev == ACreated.Device && st.st_ino == ACreated.Inode;
    if (ACreated.Known ? !sameFile : st.st_size != 0)
        return;
    if (st.st_size == 0 || AUseless())
        ::unlink(AName.c_str());
}

// The file a job wrote in place of an existing one: it takes the existing file's name only when
// the run finished with something written; otherwise it goes and the existing file stays as it
// was. Returns why a finished run's file could not take the name (empty when it did, or when the
// run did not finish): the existing file then stays as it was, and the converted file too, when
// it is still there, so that the conversion is not lost for a name that could not be given.
std::string SettleReplacement(const TCustomFFmpegHlpr::TCreatedOutput& ACreated, bool AFinished)
{
    const char* temp = ACreated.TempName.c_str();
    struct stat st{};
    const bool there = ::lstat(temp, &st) == 0;
    const int missing = errno;
    const bool ours = there && S_ISREG(st.st_mode) &&
                      (!ACreated.Known || (st.st_dev == ACreated.Device && st.st_ino == ACreated.Inode));
    if (ours && (!AFinished || st.st_size == 0))
        ::unlink(temp);
    if (!AFinished)
        return std::string();
    if (!there)
        return Format("Could not replace '%s': the converted file '%s' is gone: %s", ACreated.Name, ACreated.TempName,
                      std::strerror(missing));
    if (!ours)
        return Format("Could not replace '%s': the converted file '%s' has been replaced by another file", ACreated.Name,
                      ACreated.TempName);
    if (st.st_size == 0)
        return Format("Could not replace '%s': the converted file '%s' is empty", ACreated.Name, ACreated.TempName);
    if (::rename(temp, ACreated.Name.c_str()) == 0)
        return std::string();
    const int err = errno;
    return Format("Could not replace '%s' with the converted file: %s; the converted file is kept as '%s'",
                  ACreated.Name, std::strerror(err), ACreated.TempName);
}

// Once the file is settled (or is no longer the job's), the record stops naming it: a converted
// file kept under its hidden name is then the user's, and no start removes it.
std::string FinishReplacement(const TCustomFFmpegHlpr::TCreatedOutput& ACreated, bool AFinished)
{
    std::string failure = SettleReplacement(ACreated, AFinished);
    if (ACreated.Record)
        ACreated.Record->Remove(ACreated.TempName);
    return failure;
}

}  // namespace

void TCustomFFmpegHlpr::CloseOutputs()
{
    for (int i = 0; i < MAX_FILES; ++i) {
        TCreatedOutput created = std::move(CreatedOutputs[i]);
        CreatedOutputs[i] = TCreatedOutput{};
        if (!OutputFiles[i])
            continue;
        std::string name = !created.Name.empty() ? created.Name
                           : OutputFiles[i]->url   ? std::string(OutputFiles[i]->url)
                                                   : std::string();
        const bool ownFile = !(OutputFiles[i]->oformat && (OutputFiles[i]->oformat->flags & AVFMT_NOFILE));
        CloseByteStream(i, created);
        OutputFiles[i].reset();  // frees the streams and the muxer
        if (ownFile && !created.TempName.empty()) {
            // The run ends finished only once its file has taken its name.
            const std::string failure = FinishReplacement(created, Finished.load());
            if (!failure.empty()) {
                Finished = false;
                Log(0, failure);
            }
        } else if (ownFile) {
            const bool unfinished = !Finished.load();
            DeleteIfEmpty(name, created, [&] {
                return unfinished && (created.WithoutMedia || (created.WriteFailed && !HoldsReadableMedia(name)));
            });
        }
    }
    OutputFileCount = 0;
}

// The close writes what the byte stream still buffers: its failure is a failed write, which leaves
// the run unfinished before its file is settled; one line says the first failed write of a file.
void TCustomFFmpegHlpr::CloseByteStream(int AIndex, TCreatedOutput& ACreated)
{
    const int ret = CloseOwnByteStream(OutputFiles[AIndex].get());
    if (ret >= 0 || ACreated.WriteFailed)
        return;
    ACreated.WriteFailed = true;
    Finished = false;
    Log(0, Format("Could not close output file #%d: %s", AIndex, AVErrorText(ret)));
}

TFFmpegThread* TCustomFFmpegHlpr::Start(bool AThreaded, TConvertPriority APriority)
{
    if (Running || StopRequested)
        return nullptr;
    if (OutputFileCount <= 0)
        RefuseTurn("Must supply at least one output file");
    if (InputFileCount <= 0)
        RefuseTurn("Must supply at least one input file");
    Running = true;
    if (!AThreaded) {
        Run();
        return nullptr;
    }
    RunInProgress = true;
    try {
        auto* thread = new TFFmpegThread(this, APriority);
        Thread = thread;
        return thread;
    } catch (const std::exception& e) {
        // No thread: the turn fails like a run that failed at once.
        Running = false;
        Finished = false;
        RunInProgress = false;
        const std::string reason = e.what();
        NotifyTerminate();
        throw FFMpegException("Could not create a worker thread: %s", reason);
    }
}

void TCustomFFmpegHlpr::RefuseTurn(const char* AMsg)
{
    Finished = false;
    if (DeferRefusalCleanup) {
        // The converter's EventLock is held: the clean-up may log, which needs the registry's
        // lock first, so it waits for FinishRefusal. Until then freeing the job waits too.
        RunInProgress = true;
        RefusalCleanupPending = true;
    } else {
        Cleanup();
    }
    NotifyTerminate();
    throw FFMpegException(AMsg);
}

void TCustomFFmpegHlpr::FinishRefusal()
{
    if (!RefusalCleanupPending)
        return;
    RefusalCleanupPending = false;
    try {
        Cleanup();
    } catch (...) {
    }
    SignalRunEnd();
}

void TCustomFFmpegHlpr::Run()
{
    Finished = false;
    static_cast<TRunTotals&>(*this) = TRunTotals{};
    std::exception_ptr failure;
    try {
        if (TestRunBody)
            TestRunBody(*this);
        else {
            // A queued job holds only its opened input; the decoders come with the run.
            MakeInputDecoders();
            Transcode(OutputFiles, OutputFileCount, InputFiles, InputFileCount);
        }
    } catch (const std::exception& e) {
        failure = std::current_exception();
        // On a worker thread nobody else will see the reason. A failed write is said in the log in
        // either mode: a program tells why a job failed from its log lines, and in the zero-thread
        // mode the exception reaches only the caller's handler.
        if (Thread.load() || AnyWriteFailed())
            Log(0, e.what());
    } catch (...) {
        failure = std::current_exception();
    }
    FinishRun();
    if (failure)
        std::rethrow_exception(failure);
}

void TCustomFFmpegHlpr::FinishRun()
{
    // However Transcode ended: a codec still listed open is closed here, and only here.
    ReleaseRunState();
    Cleanup();
    NotifyTerminate();
}

void TCustomFFmpegHlpr::NotifyTerminate()
{
    Running = false;
    StopRequested = true;
    Thread = nullptr;
    PauseRequested = false;
    if (OnJobTerminate)
        OnJobTerminate(this);
}

void TCustomFFmpegHlpr::Stop()
{
    StopRequested = true;
    WakeUp();
}

void TCustomFFmpegHlpr::Pause()
{
    if (Thread.load())
        PauseRequested = true;
}

void TCustomFFmpegHlpr::Resume()
{
    if (Thread.load()) {
        PauseRequested = false;
        WakeUp();
    }
}

void TCustomFFmpegHlpr::WakeUp()
{
    std::lock_guard lock(FWakeLock);
    FWake.notify_all();
}

void TCustomFFmpegHlpr::WaitWhilePaused()
{
    std::unique_lock lock(FWakeLock);
    FWake.wait(lock, [this] { return !PauseRequested.load() || StopRequested.load(); });
}

void TCustomFFmpegHlpr::Log(int ALevel, const std::string& AMsg, int AFromVerbosity)
{
    if (LogWanted(AFromVerbosity))
        OnJobLog(this, ALevel, AMsg);
}

void TCustomFFmpegHlpr::SignalRunEnd()
{
    std::lock_guard lock(FRunEndLock);
    RunInProgress = false;
    FRunEnd.notify_all();
}

bool TCustomFFmpegHlpr::Claim()
{
    bool idle = false;
    return RunInProgress.compare_exchange_strong(idle, true);
}

void TCustomFFmpegHlpr::WaitForRunEnd()
{
    std::unique_lock lock(FRunEndLock);
    while (RunInProgress.load())
        FRunEnd.wait_for(lock, std::chrono::milliseconds(100));
}
