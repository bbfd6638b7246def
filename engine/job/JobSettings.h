// Every setting of the FFmpeg command-line tool that a job's option lines write, in the tool's
// order (those that a clean-up releases gathered first), each with its default. SetDefaults gives
// the job a fresh one, so a default is written only here. The job inherits it, so the handlers
// and stages reach the settings by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/AVPtr.h"

constexpr int MAX_FILES = 20;
constexpr int MAX_STREAMS = 20;

// The settings that Cleanup gives back to their defaults: those the tool kept in allocations of
// their own (the matrices, the codec names, the rate-control override, the statistics file name,
// the video standard, the list of set option names), which a clean-up frees with the files, and
// the audio and subtitle languages. The others keep what the lines gave them until SetDefaults,
// so that a job that has cleaned up still logs at its own verbosity.
struct TReleasedSettings {
    TAVBufferPtr<uint16_t> IntraMatrix;  // 64 entries; copy into each codec context (it frees its own)
    TAVBufferPtr<uint16_t> InterMatrix;
    std::string RcOverride;  // empty = none
    std::string VideoCodecName;  // empty = none
    std::string AudioCodecName;
    std::string AudioLanguage;
    std::string SubtitleCodecName;
    std::string SubtitleLanguage;
    std::string VideoStatsFileName;  // empty = none
    std::string VideoStandard;
    std::vector<const char*> SetOptionNames;  // names of the accepted generic options; FFmpeg owns the texts
};

struct TJobSettings : TReleasedSettings {
    const AVInputFormat* ForcedInputFormat = nullptr;
    const AVOutputFormat* ForcedOutputFormat = nullptr;
    int FrameWidth = 0;
    int FrameHeight = 0;
    float FrameAspectRatio = 0.0f;
    int PixelFormat = -1;  // AVPixelFormat number, -1 = none
    int PadTop = 0;
    int PadBottom = 0;
    int PadLeft = 0;
    int PadRight = 0;
    int PadColor[3] = {16, 128, 128};  // Y, U, V
    int CropTop = 0;
    int CropBottom = 0;
    int CropLeft = 0;
    int CropRight = 0;
    int MaxFrames[4] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};  // video, audio, data, subtitle
    AVRational FrameRate = {0, 0};
    float VideoQScale = 0.0f;
    int QDiff = 3;
    int VideoDisable = 0;
    int VideoDiscard = 0;
    int SameQuality = 0;
    int Deinterlace = 0;
    int Strictness = 0;
    int TopFieldFirst = -1;
    int MotionEstimationThreshold = 0;
    int IntraDCPrecision = 8;
    int LoopInput = 0;
    int LoopOutput = -1;  // -1 = no output loop
    int QuantiserHistogram = 0;
    int IntraOnly = 0;
    int AudioSampleRate = 44100;
    float AudioQScale = -99999.0f;  // none
    int AudioDisable = 0;
    int AudioChannels = 2;
    int SubtitleDisable = 0;
    float MuxPreload = 0.5f;   // seconds
    float MuxMaxDelay = 0.7f;  // seconds
    int64_t RecordingTime = 0;       // microseconds, 0 = no limit
    int64_t StartTime = 0;           // microseconds
    // Where a cut begins on the input clock (microseconds) when the input was seeked for one (a
    // start offset at the opening, or the StartTime field); AV_NOPTS_VALUE when nothing was cut.
    int64_t CutStart = AV_NOPTS_VALUE;
    int64_t RecordingTimestamp = 0;  // seconds since 1970-01-01 UTC
    int64_t InputTimestampOffset = 0;  // microseconds
    std::string Title;
    std::string Author;
    std::string Copyright;
    std::string Comment;
    std::string Genre;
    std::string Album;
    int Year = 0;   // 0 = none
    int Track = 0;  // 0 = none
    int HexDump = 0;
    int PacketDump = 0;
    int DoPsnr = 0;  // "psnr" (named apart from the PSNR routine of the video output)
    int Pass = 0;
    std::string PassLogFileName;
    int AudioStreamCopy = 0;
    int VideoStreamCopy = 0;
    int SubtitleStreamCopy = 0;
    int VideoSyncMethod = 1;
    int AudioSyncMethod = 0;
    float AudioDriftThreshold = 0.1f;
    bool CopyTimestamps = false;
    int Shortest = 0;
    int VideoGlobalHeader = 0;
    int ProgramId = 0;
    int RateEmulation = 0;
    int VideoChannel = 0;
    int AudioVolume = 256;  // 256 = unchanged
    int Verbosity = 1;      // engine log-level numbering
    int ThreadCount = 1;
    int InputSync = 0;
    uint64_t LimitFileSize = 0;  // bytes, 0 = none
    int PgmyuvCompatibility = 0;
    float DtsDeltaThreshold = 10.0f;  // seconds
    unsigned ScalerFlags = 4;         // SWS_BICUBIC
    // Milliseconds, -1 = unknown: the inputs' length as opened, or what "t" and the start offset made of it.
    int TotalDuration = -1;
};

// What one step of an input's or an output's set-up uses up, whatever its end: these settings
// of the tool apply to the next file or stream only, so the step gives them back to their
// defaults (each empty, null or 0). One list per step, kept here beside the settings, so that
// what a step clears and what it keeps reads from one place. Cleanup's share is TReleasedSettings.
template <auto... ASettings>
class TUsedUpSettings {
public:
    explicit TUsedUpSettings(TJobSettings& AJob) : FJob(AJob) {}
    ~TUsedUpSettings() { ((FJob.*ASettings = {}), ...); }
    TUsedUpSettings(const TUsedUpSettings&) = delete;
    TUsedUpSettings& operator=(const TUsedUpSettings&) = delete;

private:
    TJobSettings& FJob;
};

// An input open: the forced formats, the video channel, the rate emulation, the three codec names
// (they named the input's decoders) and the start time (the input is seeked to it); the languages
// wait for the output's streams.
using TInputOpenUsedUp =
    TUsedUpSettings<&TJobSettings::ForcedInputFormat, &TJobSettings::ForcedOutputFormat, &TJobSettings::VideoChannel,
                    &TJobSettings::RateEmulation, &TJobSettings::VideoCodecName, &TJobSettings::AudioCodecName,
                    &TJobSettings::SubtitleCodecName, &TJobSettings::StartTime>;
// An output open: the forced formats (its streams' builders use up their own settings).
using TOutputOpenUsedUp = TUsedUpSettings<&TJobSettings::ForcedOutputFormat, &TJobSettings::ForcedInputFormat>;
// A stream builder: its kind's codec name, language, disable flag and copy flag. A builder runs
// only for a kind that is not disabled, so a disable flag stays for the next output otherwise.
using TVideoStreamUsedUp =
    TUsedUpSettings<&TJobSettings::VideoCodecName, &TJobSettings::VideoDisable, &TJobSettings::VideoStreamCopy>;
using TAudioStreamUsedUp = TUsedUpSettings<&TJobSettings::AudioCodecName, &TJobSettings::AudioLanguage,
                                           &TJobSettings::AudioDisable, &TJobSettings::AudioStreamCopy>;
using TSubtitleStreamUsedUp = TUsedUpSettings<&TJobSettings::SubtitleCodecName, &TJobSettings::SubtitleLanguage,
                                              &TJobSettings::SubtitleDisable, &TJobSettings::SubtitleStreamCopy>;
