// The converter program's output targets, each with the settings its page gives it at its defaults,
// and what ffprobe reads from a file made for it.
#pragma once

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "engine/OptionRecords.h"

namespace targets {

struct TTarget {
    const char* Name;
    const char* Suffix;
    std::function<void(TOutputOptions&)> Settings;  // the program's fixed and page settings
    const char* Format;                             // ffprobe's format_name
    const char* Video;                              // "codec WxH"
    const char* Audio;                              // "codec channels rate"
};

// Test names and messages show the row by its name.
inline void PrintTo(const TTarget& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

// The AVI, VCD, SVCD and DVD pages at their defaults: mono, 22050 Hz, 128 kbit/s.
inline void PageDefaults(TOutputOptions& AOptions)
{
    AOptions.AudioChannels = 1;
    AOptions.AudioSampleRate = 22050;
    AOptions.AudioBitrate = 128000;
}

inline const TTarget Targets[] = {
    {"avi", ".avi", PageDefaults, "avi", "mpeg4 320x240", "mp3 1 22050"},
    {"mp4", ".mp4", nullptr, "mov,mp4,m4a,3gp,3g2,mj2", "h264 320x240", "aac 2 44100"},
    {"mov", ".mov", nullptr, "mov,mp4,m4a,3gp,3g2,mj2", "h264 320x240", "aac 2 44100"},
    {"wmv", ".wmv",
     [](TOutputOptions& o) {
         o.VideoCodec = "wmv2";
         o.AudioCodec = "wmav2";
     },
     "asf", "wmv2 320x240", "wmav2 2 44100"},
    {"rm10", ".rm", [](TOutputOptions& o) { o.VideoCodec = "rv10"; }, "rm", "rv10 320x240", "ac3 2 44100"},
    {"swf", ".swf", nullptr, "swf", "flv1 320x240", "mp3 2 44100"},
    {"3gp", ".3gp",
     [](TOutputOptions& o) {
         o.AudioChannels = 1;
         o.AudioSampleRate = 8000;
         o.AudioBitrate = 7400;
         o.FrameSize = "128x96";
         o.AudioCodec = "aac";  // the 3GP muxer's own default (AMR-NB) has no encoder here
     },
     "mov,mp4,m4a,3gp,3g2,mj2", "h263 128x96", "aac 1 8000"},
    {"mpeg", ".mpeg", nullptr, "mpeg", "mpeg1video 320x240", "mp2 2 44100"},
    {"dvd", "_dvd_auto.mpg",
     [](TOutputOptions& o) {
         PageDefaults(o);
         o.Target = 3;
     },
     "mpeg", "mpeg2video 720x576", "ac3 2 48000"},
    {"vcd", "_vcd_auto.mpg",
     [](TOutputOptions& o) {
         PageDefaults(o);
         o.Target = 1;
     },
     "mpeg", "mpeg1video 352x288", "mp2 2 44100"},
    {"svcd", "_svcd_auto.mpg",
     [](TOutputOptions& o) {
         PageDefaults(o);
         o.Target = 2;
     },
     "mpeg", "mpeg2video 480x576", "mp2 2 44100"},
};

// The target of Targets named AName; std::out_of_range for a name no target has.
inline const TTarget& TargetNamed(const std::string& AName)
{
    for (const TTarget& t : Targets)
        if (AName == t.Name)
            return t;
    throw std::out_of_range(AName);
}

// ffmpeg's arguments for the settings the program gives each target, at a constant rate: the
// baseline a conversion is judged against.
struct TFFmpegArgs {
    const char* Target;
    const char* FFmpegArgs;
};

inline void PrintTo(const TFFmpegArgs& ARow, std::ostream* AOut) { *AOut << ARow.Target; }

inline const TFFmpegArgs FFmpegTargets[] = {
    {"avi", "-c:v mpeg4 -c:a libmp3lame -ac 1 -ar 22050 -b:a 128k"},
    {"mp4", "-c:v libx264 -c:a aac"},
    {"mov", "-c:v libx264 -c:a aac"},
    {"wmv", "-c:v wmv2 -c:a wmav2"},
    {"rm10", "-c:v rv10 -c:a ac3"},
    {"swf", "-c:v flv -c:a libmp3lame -ar 44100"},
    {"3gp", "-c:v h263 -s 128x96 -c:a aac -ac 1 -ar 8000 -b:a 7400"},
    {"mpeg", "-c:v mpeg1video -c:a mp2"},
    {"dvd", "-target pal-dvd"},
    {"vcd", "-target pal-vcd"},
    {"svcd", "-target pal-svcd"},
};

// The record the program hands over for ATarget.
inline TOutputOptions ProgramOptions(const TTarget& ATarget)
{
    TOutputOptions opts;
    InitOutputOptions(opts);
    opts.Timestamp = 0;
    if (ATarget.Settings)
        ATarget.Settings(opts);
    return opts;
}

// ffmpeg's arguments of FFmpegTargets for the target named AName; std::out_of_range for a name none has.
inline std::string FFmpegArgsOf(const std::string& AName)
{
    for (const TFFmpegArgs& t : FFmpegTargets)
        if (AName == t.Target)
            return t.FFmpegArgs;
    throw std::out_of_range(AName);
}

// ffmpeg's arguments for the settings the program gives ATarget.
inline std::string FFmpegArgs(const TTarget& ATarget) { return FFmpegArgsOf(ATarget.Name); }

}  // namespace targets
