// The converter program's output targets as the engine tests convert to them: the record the
// program's dialog gives each with every box at its default, from the program's own table
// (app/OutputTargets.h, which the dialog builds its records from and tests/app/OptionFrmTest.cpp
// holds against the dialog), and what ffprobe reads from a file made for it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "app/OutputTargets.h"
#include "engine/OptionRecords.h"

namespace targets {

struct TTarget {
    const char* Name;
    const char* Suffix;
    std::function<void(TOutputOptions&)> Settings;  // the record the program gives it at its defaults
    const char* Format;                             // ffprobe's format_name
    const char* Video;                              // "codec WxH"
    const char* Audio;                              // "codec channels rate"
    const char* FFmpegArgs;                         // ffmpeg's for the same settings
};

// Test names and messages show the row by its name.
inline void PrintTo(const TTarget& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

// The program's row of the target key AKey. A key the program has none for is a fault of the test
// program, which ends as it starts.
inline const TOutputTarget& ProgramTarget(const char* AKey)
{
    if (const TOutputTarget* target = FindOutputTarget(AKey))
        return *target;
    throw std::invalid_argument(std::string("the converter program has no target ") + AKey);
}

// The program's target AKey, with what ffprobe reads from a file made for it from a 320x240 clip
// with a stereo 44.1 kHz tone.
inline TTarget Probed(const char* AKey, const char* AFormat, const char* AVideo, const char* AAudio)
{
    const TOutputTarget& target = ProgramTarget(AKey);
    return {target.Key,
            target.Suffix,
            [&target](TOutputOptions& AOptions) { DefaultTargetOptions(target, AOptions); },
            AFormat,
            AVideo,
            AAudio,
            target.FFmpegArgs};
}

// The targets of the dialog's buttons (but the empty key's, a DVD by another name) and of the VCD
// and SVCD pages.
inline const TTarget Targets[] = {
    Probed("avi", "avi", "mpeg4 320x240", "mp3 1 22050"),
    Probed("mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264 320x240", "aac 2 44100"),
    Probed("mov", "mov,mp4,m4a,3gp,3g2,mj2", "h264 320x240", "aac 2 44100"),
    Probed("wmv", "asf", "wmv2 320x240", "wmav2 2 44100"),
    Probed("rm10", "rm", "rv10 320x240", "ac3 2 44100"),
    Probed("swf", "swf", "flv1 320x240", "mp3 2 44100"),
    Probed("3gp", "mov,mp4,m4a,3gp,3g2,mj2", "h263 128x96", "aac 1 8000"),
    Probed("mpeg", "mpeg", "mpeg1video 320x240", "mp2 2 44100"),
    Probed("dvd", "mpeg", "mpeg2video 720x576", "ac3 2 48000"),
    Probed("vcd", "mpeg", "mpeg1video 352x288", "mp2 2 44100"),
    Probed("svcd", "mpeg", "mpeg2video 480x576", "mp2 2 44100"),
};

// The target of Targets named AName; std::out_of_range for a name no target has.
inline const TTarget& TargetNamed(const std::string& AName)
{
    for (const TTarget& t : Targets)
        if (AName == t.Name)
            return t;
    throw std::out_of_range(AName);
}

// The record the program hands over for ATarget.
inline TOutputOptions ProgramOptions(const TTarget& ATarget)
{
    TOutputOptions opts;
    InitOutputOptions(opts);
    ATarget.Settings(opts);
    return opts;
}

// ffmpeg's arguments for the settings the program gives ATarget.
inline std::string FFmpegArgs(const TTarget& ATarget) { return ATarget.FFmpegArgs; }

// ffmpeg's arguments for the settings the program gives each target, at a constant rate: the
// baseline a conversion is judged against.
struct TFFmpegArgs {
    const char* Target;
    const char* FFmpegArgs;
};

inline void PrintTo(const TFFmpegArgs& ARow, std::ostream* AOut) { *AOut << ARow.Target; }

// The program's arguments for its target AKey.
inline TFFmpegArgs FFmpegArgsOf(const char* AKey)
{
    const TOutputTarget& target = ProgramTarget(AKey);
    return {target.Key, target.FFmpegArgs};
}

// Those of every target above, in the same order.
inline const auto FFmpegTargets = [] {
    std::array<TFFmpegArgs, std::extent_v<decltype(Targets)>> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = FFmpegArgsOf(Targets[i].Name);
    return rows;
}();

}  // namespace targets
