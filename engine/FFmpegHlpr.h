// The transcoding job: its settings (TJobSettings, engine/job/JobSettings.h), the state and the
// totals of its run (TJobRun, TRunTotals, engine/job/JobRun.h), what it holds between the two
// (opened files, option holders, stream set-ups), and the life cycle (defaults, reset, clean-up,
// start on a worker thread or the calling thread). The option handlers, the input and output
// setup and the run are further methods of this class, implemented stage by stage under engine/job/.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "engine/AVPtr.h"
#include "engine/ConverterTypes.h"
#include "engine/Format.h"
#include "engine/LockScope.h"
#include "engine/MyUtilHlpr.h"
#include "engine/job/JobRun.h"
#include "engine/job/JobSettings.h"

class TCustomFFmpegHlpr;
class TReplacementRecord;

// Runs one job on its own thread. The thread is created waiting at a start gate ("suspended"),
// takes its engine ThreadID and priority, runs the job, and frees itself when the run returns.
// The last thing it touches is the job's run-end signal, so a waiting destructor can go on.
class TFFmpegThread {
public:
    // Throws std::system_error when no thread can be created.
    TFFmpegThread(TCustomFFmpegHlpr* AHlpr, TConvertPriority APriority);
    TFFmpegThread(const TFFmpegThread&) = delete;
    TFFmpegThread& operator=(const TFFmpegThread&) = delete;

    // Opens the start gate. After this call the object may be gone at any moment.
    void Resume();

    TCustomFFmpegHlpr* const FHlpr;
    const uint32_t ThreadID;  // the engine serial the thread runs under

private:
    ~TFFmpegThread() = default;
    static void Entry(TFFmpegThread* ASelf);
    void Execute();

    const TConvertPriority FPriority;
    std::mutex FGateLock;
    std::condition_variable FGate;
    bool FResumed = false;
};

// One option holder (a codec, format or scaler context that only keeps option values), made on
// first use through get() or ->: a job whose option lines never need a holder of that kind never
// makes one, so a queued job holds little beyond its opened input. Testing it (bool) and reset()
// never make one; a holder that is not made reads as that kind's defaults.
template <typename T, typename TFree>
class TOptionHolder {
public:
    using TMake = T* (*)(int AKind);  // gives null while the libraries are not loaded
    TOptionHolder(TMake AMake, int AKind) : FMake(AMake), FKind(AKind) {}
    T* get()
    {
        if (!FObject)
            FObject.reset(FMake(FKind));
        return FObject.get();
    }
    T* operator->() { return get(); }
    explicit operator bool() const { return FObject != nullptr; }
    void reset() { FObject.reset(); }

private:
    std::unique_ptr<T, TFree> FObject;
    TMake FMake;
    int FKind;
};
using TCodecOptionHolder = TOptionHolder<AVCodecContext, TFreeCodecContext>;
using TFormatOptionHolder = TOptionHolder<AVFormatContext, TFreeOutput>;
using TScalerOptionHolder = TOptionHolder<SwsContext, TFreeSws>;
// The makers: a codec holder of one media type with that type's defaults, a format holder, a
// scaler holder (the kind is ignored).
AVCodecContext* NewCodecOptionHolder(int AMediaType);
AVFormatContext* NewFormatOptionHolder(int);
SwsContext* NewScalerOptionHolder(int);

// CodecLock held around a library call. What the libraries log meanwhile is reported once the
// lock has been left: reporting takes a converter's EventLock, and an event handler that holds
// EventLock may be waiting for CodecLock (a handler that adds a file probes it under CodecLock).
class TCodecLockGuard {
public:
    explicit TCodecLockGuard(std::recursive_mutex& ALock) : FLock(ALock) {}
    TCodecLockGuard(const TCodecLockGuard&) = delete;
    TCodecLockGuard& operator=(const TCodecLockGuard&) = delete;

private:
    TEngineLockScope FScope;  // declared first: it ends after the lock has been released
    std::lock_guard<std::recursive_mutex> FLock;
};

using TJobLogEvent = std::function<void(TCustomFFmpegHlpr* ASender, int ALevel, const std::string& AMsg)>;
using TJobProgressEvent =
    std::function<void(TCustomFFmpegHlpr* ASender, int AFrameNumber, int AFPS, int ACurrentDuration,
                       float AQuality, float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration)>;
using TJobTerminateEvent = std::function<void(TCustomFFmpegHlpr* ASender)>;

class TCustomFFmpegHlpr : public TJobSettings, public TRunTotals, public TJobRun {
public:
    // ALock: the converter's CodecLock, shared by all its jobs (kept by reference).
    explicit TCustomFFmpegHlpr(std::recursive_mutex& ALock);
    // Stops the job, waits for a started run to end (outside every engine lock), cleans up.
    virtual ~TCustomFFmpegHlpr();
    TCustomFFmpegHlpr(const TCustomFFmpegHlpr&) = delete;
    TCustomFFmpegHlpr& operator=(const TCustomFFmpegHlpr&) = delete;

    // ---- life cycle (FFmpegHlpr.cpp) ----
    void Reset();        // Cleanup and defaults (no option holder is made); nothing while the libraries are not loaded
    void SetDefaults();  // a fresh TJobSettings and TRunTotals; the opened files, option holders and run state stay
    // Closes and frees everything the job holds, with the settings of TReleasedSettings; may run
    // any number of times. The run's totals stay.
    void Cleanup();
    // A refused turn returns null without any change; a missing output or input terminates the job
    // and raises FFMpegException. AThreaded: returns the new thread, still waiting at its gate.
    TFFmpegThread* Start(bool AThreaded, TConvertPriority APriority);
    // The body of a run on the calling thread, its totals counted from zero.
    void Run();
    void NotifyTerminate();
    void Stop();
    void Pause();
    void Resume();

    // Called by the transcoding loop before it reads each packet: waits while paused and not
    // stopped, holding no engine lock.
    void WaitWhilePaused();
    // The job's one way of sending a line of its own: to OnJobLog, when it is bound and the job's
    // verbosity is at least AFromVerbosity (the line's level unless told; LogAlways: any verbosity).
    static constexpr int LogAlways = INT32_MIN;
    void Log(int ALevel, const std::string& AMsg, int AFromVerbosity);
    void Log(int ALevel, const std::string& AMsg) { Log(ALevel, AMsg, ALevel); }
    // Whether Log would send a line for AFromVerbosity; for callers that spare building the text.
    bool LogWanted(int AFromVerbosity = LogAlways) const { return OnJobLog && Verbosity >= AFromVerbosity; }
    // Waits, checking every 100 ms, until a started run has ended. Never call it on the job's own thread.
    void WaitForRunEnd();
    bool RunHasEnded() const { return !RunInProgress.load(); }
    // Marks the job busy for work done on it outside the converter's lock (a turn on the main
    // thread, an output being set up), so that freeing it waits as for a run; false while a run
    // or another claim is in progress. Unclaim ends it.
    bool Claim();
    void Unclaim() { SignalRunEnd(); }

    // ---- what the job holds apart from its settings (TJobSettings) and its run (TJobRun, TRunTotals) ----
    // The opened files, kept from the open until Cleanup.
    TInputContextPtr InputFiles[MAX_FILES];
    int64_t InputTimestampOffsets[MAX_FILES] = {};  // microseconds, per input file
    int InputFileCount = 0;
    TOutputContextPtr OutputFiles[MAX_FILES];
    int OutputFileCount = 0;
    TMyFilePtr VideoStatsFile;  // closed by Cleanup
    // The generic option holders, video, audio, data, subtitle, attachment; each made when an
    // option needs it, freed by Cleanup.
    TCodecOptionHolder AVCodecOpts[5] = {{NewCodecOptionHolder, 0}, {NewCodecOptionHolder, 1},
                                         {NewCodecOptionHolder, 2}, {NewCodecOptionHolder, 3},
                                         {NewCodecOptionHolder, 4}};
    TFormatOptionHolder AVFormatOpts{NewFormatOptionHolder, 0};
    TScalerOptionHolder SwsOpts{NewScalerOptionHolder, 0};

    // ---- the job's life: its codec lock, worker thread, flags, events ----
    std::recursive_mutex& CodecLock;
    std::atomic<TFFmpegThread*> Thread{nullptr};  // not owned; set while a worker run is in progress
    std::atomic<bool> Running{false};
    std::atomic<bool> Finished{false};
    std::atomic<bool> StopRequested{false};
    std::atomic<bool> PauseRequested{false};
    // Milliseconds the longest output stream had reached at the last progress report: the length
    // of what the run has written, which a program reads while the run goes on; -1 before a report.
    std::atomic<int> WrittenDuration{-1};
    // The first output is written in place of a kept file (TJobState::InPlaceOfKeptFile); it
    // stays set once the output has closed, for a program that reads the job's end.
    std::atomic<bool> InPlaceOfKeptFile{false};
    std::string LastErrMsg;
    TJobLogEvent OnJobLog;
    TJobProgressEvent OnJobProgress;
    TJobTerminateEvent OnJobTerminate;
    int64_t ProgressIntervalUs = 500000;

    // What OpenOutputFile created for each output (name, device and inode), so that Cleanup
    // deletes only that very file when it is still a regular file that is empty or of no use.
    struct TCreatedOutput {
        std::string Name;
        // Set when Name already held a file: the job writes here instead, and only a finished run
        // moves this file over Name; otherwise it is removed and Name keeps what it had. Device
        // and inode then describe this file.
        std::string TempName;
        dev_t Device = 0;
        ino_t Inode = 0;
        bool Known = false;
        // The record that notes TempName until it has been renamed or removed; null: none.
        std::shared_ptr<TReplacementRecord> Record;
        // Set by the end of a run whose output got no packet, or no picture from an input that has
        // one: unless the run finished, the file goes however much of a header it holds.
        bool WithoutMedia = false;
        // Set when a write to the file failed (a packet, the trailer, the close; a full disk): the
        // run does not finish, and a file of the job's own goes unless a demuxer can still read it.
        bool WriteFailed = false;
    };
    TCreatedOutput CreatedOutputs[MAX_FILES];
    // Marks the output written through AOutputFile as failed (WriteFailed); any failed so far.
    void NoteWriteFailure(const AVFormatContext* AOutputFile);
    bool AnyWriteFailed() const;

    // Set by the converter when the job's turn is given while its EventLock is held: a refused
    // turn then leaves its clean-up to FinishRefusal, which the converter calls after the lock.
    bool DeferRefusalCleanup = false;
    bool RefusalCleanupPending = false;
    void FinishRefusal();

    // Test hook: when set, Run calls it in place of Transcode.
    std::function<void(TCustomFFmpegHlpr&)> TestRunBody;

    // ==== options (OptionDispatcher.cpp, OptionHandlers.cpp, TargetPresets.cpp, OptionRecords.cpp) ====
    // One name and value of the command-line tool's vocabulary, dispatched by one table. Raises
    // FFMpegException for refused names and failed checks, EConvertError for numbers that do not parse.
    void SetOption(const std::string& AName, const std::string& AValue);
    // A generic option of the codec, format or scaler option contexts (or a private option of some
    // codec, demuxer or muxer, kept below); false, silently, when nothing takes it. Never raises.
    bool SetDefaultOption(const char* AName, const char* AValue);
    bool SetDefaultOptionInt(const char* AName, int AValue);
    void SetVerbose(int AVerbosity);

    // Handlers: each checks its value and raises FFMpegException with the tool's text.
    void SetInputFormat(const std::string& AFormatName);
    void SetOutputFormat(const std::string& AFormatName);
    void SetFormat(const std::string& AFormatName);
    void SetFrameRate(const std::string& AText);
    void SetFrameSize(const std::string& AText);
    void SetAspectRatio(const std::string& AText);
    void SetPixelFormat(const std::string& AText);
    bool SetBitrate(const std::string& AName, const std::string& AText);
    void SetCropTop(int AValue);
    void SetCropBottom(int AValue);
    void SetCropLeft(int AValue);
    void SetCropRight(int AValue);
    void SetPadTop(int AValue);
    void SetPadBottom(int AValue);
    void SetPadLeft(int AValue);
    void SetPadRight(int AValue);
    void SetPadColor(int AColor);  // red in the low byte, green next, blue third
    void SetPadColorRGB(uint8_t ARed, uint8_t AGreen, uint8_t ABlue);
    void SetQScale(float AValue);
    void SetQDiff(int AValue);
    void SetMeThreshold(int AValue);
    void SetStrict(int AValue);
    void SetTopFieldFirst(int AValue);
    void SetVideoChannel(int AValue);
    void SetAudioSampleRate(int AValue);
    void SetAudioChannels(int AValue);
    void SetRcOverride(const std::string& AText);
    void SetVideoStandard(const std::string& AText);
    void SetVideoCodec(const std::string& AName);
    void SetAudioCodec(const std::string& AName);
    void SetSubtitleCodec(const std::string& AName);
    void SetRecordingTime(const std::string& AName, const std::string& AText);
    void SetStartTime(const std::string& AName, const std::string& AText);
    void SetInputTsOffset(const std::string& AName, const std::string& AText);
    void SetRecTimestamp(const std::string& AName, const std::string& AText);
    void SetDurationMs(int AMilliseconds);
    void SetStartOffsetMs(int AMilliseconds);  // seeks every input already open
    void SetPass(int AValue);
    void SetIntraMatrix(const std::string& AText);
    void SetInterMatrix(const std::string& AText);
    void SetVStats();
    void SetVStatsFile(const std::string& AText);
    // Codec lookup by name for the input and output setup: an empty name gives id 0 and true; an
    // unknown name or one of another media type puts the tool's text into LastErrMsg and gives false.
    bool FindCodec(const std::string& AName, int AMediaType, bool AEncoder, AVCodecID& ACodecId);
    void SetTitle(const std::string& AText);
    void SetAuthor(const std::string& AText);
    void SetCopyright(const std::string& AText);
    void SetComment(const std::string& AText);
    void SetGenre(const std::string& AText);
    void SetAlbum(const std::string& AText);
    void SetYear(int AValue);
    void SetTrack(int AValue);
    void SetAudioVolume(int AValue);
    void SetMuxMaxDelay(float ASeconds);
    void SetMuxPreload(float ASeconds);
    // Internal steps of the handlers.
    void ListPixelFormats();  // the "pix_fmt=list" lines, header first
    // A time text to microseconds (a duration, or a date when ADuration is false); raises
    // "Invalid duration specification for t: ..." and the like.
    int64_t ParseTimeOrRaise(const std::string& AContext, const std::string& AText, bool ADuration);
    // 64 comma-separated coefficients, each above 0; later text is ignored.
    void ParseMatrixCoeffs(uint16_t* ADest, const std::string& AText);
    TAVBufferPtr<uint16_t> ParseMatrix(const std::string& AText);  // a fresh block of 64, filled

    // The values that option lines set last, with 0 for none. The output set-up adapts a value that
    // an encoder or muxer cannot take only when it came from a record or the input: a typed value
    // still reaches the library as it stands and fails with the library's text.
    struct TTypedValues {
        int SampleRate = 0;
        int Channels = 0;
        int Width = 0;
        int Height = 0;
        AVRational FrameRate = {0, 0};
    };
    TTypedValues Typed;
    // After an option line named AName: remembers the setting it gave, when it is one of those.
    void NoteTypedOption(const std::string& AName);
    bool SampleRateTyped() const { return Typed.SampleRate > 0 && Typed.SampleRate == AudioSampleRate; }
    bool ChannelsTyped() const { return Typed.Channels > 0 && Typed.Channels == AudioChannels; }
    bool FrameSizeTyped() const
    {
        return Typed.Width > 0 && Typed.Width == FrameWidth && Typed.Height > 0 && Typed.Height == FrameHeight;
    }
    bool FrameRateTyped() const
    {
        return Typed.FrameRate.num > 0 && Typed.FrameRate.num == FrameRate.num && Typed.FrameRate.den == FrameRate.den;
    }

    // Disc and tape presets: "vcd", "svcd", "dvd", "dv", "dv50". ANorm "pal", "ntsc", "film" or
    // anything else for automatic; AFallbackNorm "film", "ntsc" or anything else for PAL.
    void ApplyTargetPreset(const std::string& ATarget, const std::string& ANorm, const std::string& AFallbackNorm);
    void SetTarget(const std::string& AValue);  // the "target" option, with an optional "pal-" etc. prefix

    // Options that 5.1 keeps in a particular codec's, demuxer's or muxer's private class ("crf",
    // "preset", "muxrate", "preload", mpeg2video's "scan_offset" ...), by name. The generic option
    // contexts cannot hold them, so they are kept here, per kind, and handed to the open calls:
    //   avcodec_open2(enc/dec, codec, &d)      with d = NewCodecOptions(codec media type)
    //   avformat_open_input(&ic, url, fmt, &d) with d = NewDemuxerOptions()
    //   avformat_write_header(oc, &d)          with d = NewMuxerOptions()
    // The caller owns d and frees it with av_dict_free after the call; what is left in it is what
    // the opened object did not take, which is dropped silently.
    std::map<std::string, std::string> CodecPrivateOpts[5];  // by media type: video, audio, data, subtitle, attachment
    std::map<std::string, std::string> DemuxerPrivateOpts;
    std::map<std::string, std::string> MuxerPrivateOpts;
    AVDictionary* NewCodecOptions(int AMediaType) const;
    AVDictionary* NewDemuxerOptions() const;
    AVDictionary* NewMuxerOptions() const;
    void ClearPrivateOptions();  // Cleanup calls it
    // Keeps AName=AValue for every kind whose codecs, demuxers or muxers know the name in their
    // private class (and, for codecs and muxers, take the value); false when none does.
    bool StorePrivateOption(const std::string& AName, const std::string& AValue);

    // ==== input and output setup (InputSetup.cpp, OutputSetup.cpp; FFmpegPath, FileErrorText and
    // WriteErrorText, which the run names files with too, RunState.cpp) ====
    // Opens and probes AFileName (handed to FFmpeg as an absolute path, so that a ":" in the name
    // is never taken for a protocol) and appends it to InputFiles, with one decoder context per
    // stream in InputStreamSetups. False: LastErrMsg says why and nothing is appended.
    bool OpenInputFile(const std::string& AFileName);
    // Seeks an input for a cut at ATarget (microseconds on the file's own clock) to a point at or
    // before the key frame that the cut's first picture comes from, for every picture from the cut
    // on to be decodable; where no seek gets there, to the file's start.
    static void SeekForCut(AVFormatContext* AInput, int64_t ATarget);
    // Chooses the output format, builds the streams with their encoder contexts in
    // OutputStreamSetups, writes the metadata and creates the file at once (recorded in
    // CreatedOutputs). False: LastErrMsg says why and the job is left without this output.
    bool OpenOutputFile(const std::string& AFileName);
    // Server feeds ("ffm") do not exist in this FFmpeg: always an error code.
    int ReadServerFeedStreams(AVFormatContext* AOutputContext, const std::string& AFileName);
    // One stream of its kind on AOutput (an output of the job, or the one OpenOutputFile is
    // building), its encoder context set from the job's settings. Raise FFMpegException.
    void NewVideoStream(AVFormatContext* AOutput);
    void NewAudioStream(AVFormatContext* AOutput);
    void NewSubtitleStream(AVFormatContext* AOutput);
    // Whether any stream of the job's inputs is video, audio or subtitle (each 0 or 1).
    void CheckInputStreamTypes(int& AHasVideo, int& AHasAudio, int& AHasSubtitle) const;
    // The kind of media an input stream brings to the job: its codec type, except that an attached
    // picture (a music file's cover, an image attached to a Matroska file) is an attachment.
    static AVMediaType InputMediaType(const AVStream* AStream);
    // The name handed to FFmpeg: absolute, because a relative name with a ":" before any "/"
    // ("clip:1.avi") is taken for a protocol. Messages keep the name as the caller gave it.
    static std::string FFmpegPath(const std::string& AFileName);
    // An FFmpeg error code as the tool's message about AFileName.
    static std::string FileErrorText(const std::string& AFileName, int AErrorCode);
    // FileErrorText of a failed write, with the system's reason ("No space left on device"),
    // which the tool's text ("Error while opening file") leaves out.
    static std::string WriteErrorText(const std::string& ACall, int AErrorCode);
    // Size in bytes of a regular file; -1 when there is none of that name (or it is a device,
    // a folder or anything else that is not a regular file).
    static int64_t FindFileSize(const std::string& AFileName);
    // The input's size in bytes (the 2008 context's file_size): -1 when there is no such input.
    int64_t InputFileSize(int AIndex) const;
    // Frees the encoder and decoder contexts of the stream setups (Cleanup calls it).
    void ReleaseStreamSetups();

    // Per input stream, [input file][stream index]: what OpenInputFile decided for the stream's
    // decoder, and the decoder context itself, which only MakeInputDecoders makes, when the run
    // starts (a queued job holds no decoder). The context is made from codecpar with pkt_timebase
    // and thread_count 1 set, the generic decoder options that were set before the open copied
    // on, and the chosen decoder as its codec. The transcode set-up takes it over (std::move into
    // TInputStreamInfo::Decoder) and opens it with avcodec_open2(dec, dec->codec or
    // avcodec_find_decoder(dec->codec_id), ...).
    struct TInputStreamSetup {
        TCodecContextPtr Decoder;  // null until MakeInputDecoders
        const AVCodec* Codec = nullptr;  // the named decoder, else the one for codec_id (may be null)
        // The generic decoder options as the option lines before the open left them, in the
        // order they were set; later lines (the output's) never reach the decoder.
        std::vector<std::pair<std::string, std::string>> Options;
        bool Yuv420pFallback = false;  // an ".rmvb" video stream whose picture format is unknown
        int RateEmu = 0;  // "re": the decoder's rate emulation (video streams)
    };
    std::vector<TInputStreamSetup> InputStreamSetups[MAX_FILES];
    // Makes the decoder context of every input stream that has none yet. Raises FFMpegException
    // (the input's memory error text) when one cannot be made.
    void MakeInputDecoders();
    // Per output stream, [output file][stream index]: the encoder context of the stream (codec_id,
    // codec_type, sizes, rates, flags set; not opened). The transcode set-up points
    // TOutputStreamInfo::Encoder at it, opens it and copies it to codecpar; it stays owned here.
    struct TOutputStreamSetup {
        TCodecContextPtr Encoder;
        int StreamCopy = 0;      // "copy" was named for this stream's kind
        float Quality = 0;       // the stream's quality (FF_QP2LAMBDA x qscale), 0 = none
        int MeThreshold = 0;     // kept only: 5.1 encoders have no me_threshold
    };
    std::vector<TOutputStreamSetup> OutputStreamSetups[MAX_FILES];
    // Set by the converter: true when APath (absolute) is an input or output of one of its other
    // jobs, so that no job replaces a file another job reads or writes. Unset: no such check.
    std::function<bool(const std::string& APath)> PathUsedByOtherJob;
    // Set by the converter: where the job notes each hidden file it writes in place of an existing
    // output before making it. Null: no note is kept.
    std::shared_ptr<TReplacementRecord> ReplacementRecord;
    // Internal to the setup.
    void CopySetOptions(void* ASource, void* ATarget, int AFlags) const;  // the set generic options with AFlags
    // The same from an option holder, which is made only when some generic option was set.
    template <typename T, typename TFree>
    void CopySetOptions(TOptionHolder<T, TFree>& AHolder, void* ATarget, int AFlags)
    {
        if (!SetOptionNames.empty())
            CopySetOptions(static_cast<void*>(AHolder.get()), ATarget, AFlags);
    }
    // The set generic options with AFlags as ASource holds them, name and value, in the order set.
    std::vector<std::pair<std::string, std::string>> SetOptionValues(void* ASource, int AFlags) const;
    // A decoder context for AStream as the run opens it (see TInputStreamSetup).
    TCodecContextPtr NewInputDecoder(const AVStream* AStream, const TInputStreamSetup& ASetup,
                                     const AVCodec* ACodec) const;
    AVDictionary* InputParameters() const;
    bool ForceInputDecoders(AVFormatContext* AContext);
    void AdoptInputStream(AVFormatContext* AContext, AVStream* AStream, TInputStreamSetup& ASetup,
                          const std::string& AFileName);
    TOutputStreamSetup& NewOutputStream(AVFormatContext* AOutput, AVMediaType AType, AVStream*& AStream);
    bool CreateOutputFile(AVFormatContext* AContext, const std::string& AFileName, const std::string& APath,
                          int AIndex);

    // ==== transcode set-up, run state, loop and packet decoding (TranscodeSetup.cpp, RunState.cpp,
    // TranscodeLoop.cpp, PacketDecoding.cpp) ====
    void Transcode(TOutputContextPtr* AOutputFiles, int ANbOutputFiles, TInputContextPtr* AInputFiles,
                   int ANbInputFiles);
    // Close, under CodecLock, every codec still listed in OpenOutputCodecs or OpenInputCodecs,
    // each once, and empty the list.
    void CloseOpenOutputCodecs();
    void CloseOpenInputCodecs();
    // Closes what is still open and gives the job a fresh TJobRun. Called at the end of every
    // Transcode, however it ends, and by Run and Cleanup (where it finds nothing left to close).
    void ReleaseRunState();
    // List a codec just opened under CodecLock (at the front).
    void AddOpenOutputCodec(TOutputStreamInfo* AOutputStream);
    void AddOpenInputCodec(TInputStreamInfo* AInputStream);
    // Current time of the output stream's source, in seconds after the start time ("ss").
    double SyncInputTime(const TOutputStreamInfo* AOutputStream) const;
    // Input stream number of the first unused stream of AType in a program AProgramId; -1 when none.
    int FindProgramStream(int AProgramId, AVMediaType AType) const;
    // One packet of AInputStream (or none at the end of input) to every output stream it feeds.
    // 0: dealt with; -1: decoding failed. Exceptions of the output routines pass through.
    int ProcessPacket(TInputStreamInfo* AInputStream, int AInputStreamNumber, TOutputStreamList& AOutputStreams,
                      int AOutputStreamCount, const AVPacket* APacket);
    // The run's record of stream AStreamIndex of AOutputFile; null when there is none.
    TOutputStreamInfo* FindOutputStream(const AVFormatContext* AOutputFile, int AStreamIndex) const;
    // Interrupt callback for FFmpeg's I/O: AJob is the job; non-zero once Stop was requested,
    // so a read that blocks sees the stop.
    static int StopInterruptCallback(void* AJob);

    // ==== audio, video and subtitle output, packet writing (AudioOutput.cpp, VideoOutput.cpp, Picture.cpp,
    // SubtitleOutput.cpp, PacketWriting.cpp) ====
    // Hands one finished packet, stamped in its stream's time base, to the interleaving muxer (which
    // takes the packet's data and leaves it blank) and keeps that stream's time (OutputPts). A failed
    // write marks the output (NoteWriteFailure) and raises FFMpegException with
    // WriteErrorText("av_interleaved_write_frame()", result).
    void WritePacket(AVFormatContext* AOutputFile, AVPacket* APacket);
    // One block of interleaved signed 16-bit sound (the decoder's rate and channels, AInputStream's
    // Channels/SampleRate) for one encoding audio output: sync, resampling, framing, encoding, writing.
    // Counts AudioSize. Raises "Audio encoding failed" for an encoder error.
    void OutputAudio(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream, TInputStreamInfo* AInputStream,
                     const uint8_t* ABlock, int ASize);
    // Deinterlaces a decoded picture when the job asks for it. The picture then owns new planes
    // (refcounted), so nothing is left for the caller to free; on failure it stays as decoded.
    void PreprocessPicture(TInputStreamInfo* AInputStream, AVFrame* APicture);
    // One decoded picture for one encoding video output: drop/duplicate, crop, scale, pad, encode,
    // write. AFrameSize: bytes of the last packet written in this call (0 when none); the caller adds
    // it to VideoSize (the bytes of any earlier packet of the same call are already counted).
    // Raises "Video encoding failed" for an encoder error.
    void OutputVideo(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream, TInputStreamInfo* AInputStream,
                     const AVFrame* APicture, int& AFrameSize);
    // At the end of input: the picture that OutputVideo kept back for the frames to come, when none
    // showed it, goes out in the next frame; it is counted (VideoSize, video statistics) here.
    void OutputKeptPicture(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream);
    // ACopies frames of APicture (the final picture, as the encoder takes it) from SyncOpts on, within
    // the frame limit; AFrameSize as for OutputVideo.
    void EncodeVideoCopies(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream, const AVFrame* APicture,
                           int ACopies, int& AFrameSize);
    // One decoded subtitle; APts in the input stream's time base, or AV_NOPTS_VALUE.
    void OutputSubtitle(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream, TInputStreamInfo* AInputStream,
                        const AVSubtitle* ASubtitle, int64_t APts);
    // End of input for one encoding output stream: the audio queue's remainder as a last short frame,
    // then the encoder drained completely; every packet is written and counted (AudioSize, VideoSize,
    // two-pass and video statistics lines). Stream copies and subtitle outputs have nothing to drain.
    void FlushEncoder(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream);
    // The output stream's own quality (FF_QP2LAMBDA x its quantiser scale), handed to its encoder.
    float OutputQuality(const TOutputStreamInfo& AOutputStream) const;
    // Bytes of the packets one ReceivePackets call wrote.
    struct TEncodedBytes {
        int64_t Total = 0;
        int Last = 0;  // the last packet's size; 0 when none came out
    };
    // Writes every packet the encoder of AOutputStream has ready (key flag, quality figures, stream
    // time base, two-pass statistics). ADraining: the end-of-input drain, which also counts each
    // video packet in VideoSize and gives it its statistics line; otherwise the caller counts.
    TEncodedBytes ReceivePackets(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream, bool ADraining);

    // ==== progress and statistics (Progress.cpp) ====
    // -10 x log10(ARatio); a ratio of 0 gives plus infinity.
    static double Psnr(double ARatio);
    // Progress figures to OnJobProgress (or the status line at llInfo without one), and at the last
    // report the summary; nothing while the first video output has not yet encoded a frame.
    void PrintReport(TOutputContextPtr* AOutputFiles, TOutputStreamList& AOutputStreams, int AOutputStreamCount,
                     bool AIsLastReport);
    // One line of the video statistics file for the picture just encoded (AFrameSize bytes).
    // Raises "fopen fail: <name>" when the file cannot be created.
    void WriteVideoStats(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream, int AFrameSize);


private:
    friend class TFFmpegThread;
    [[noreturn]] void RefuseTurn(const char* AMsg);
    void FinishRun();
    void CloseOutputs();
    void CloseByteStream(int AIndex, TCreatedOutput& ACreated);
    void SignalRunEnd();
    void WakeUp();

    std::atomic<bool> RunInProgress{false};  // a started worker run (or deferred refusal) not yet ended
    std::mutex FWakeLock;
    std::condition_variable FWake;  // pause wake-up
    std::mutex FRunEndLock;
    std::condition_variable FRunEnd;
};
