// The converter's output targets as data, apart from the dialog: each target's key and the suffix
// its file gets, the settings fixed for it, the settings its page gives with every box at its
// default, and ffmpeg's arguments for the same settings. The output-option dialog takes the fixed
// settings, the disc target and the suffix from here; the engine tests convert with the record
// this table gives, so that no test converts with settings the program no longer uses. Free of
// Qt, so that the engine tests may read it (tests/layers/CheckIncludes.cmake).
#pragma once

#include <string_view>

#include "engine/OptionRecords.h"

struct TOutputTarget {
  const char* Key;     // lower case, as the dialog's target keys are
  const char* Suffix;  // the output's suffix; a disc target's at the norm "Auto"
  // What the page's boxes give at their defaults; null: no page reader. The dialog reads the boxes
  // themselves; its test holds this against them.
  void (*PageDefaults)(TOutputOptions& AOptions);
  void (*Fixed)(TOutputOptions& AOptions);  // the settings fixed for the suffix; null: none
  int Target;                                // the disc target, 1 vcd, 2 svcd, 3 dvd; 0: none
  // ffmpeg's arguments for the record at the page's defaults, a disc target in PAL (the norm the
  // engine takes for a 25 fps input): the baseline a conversion is judged against.
  const char* FFmpegArgs;
};

// The VCD, SVCD and DVD pages at their defaults: mono, 44100 Hz, 128 kbit/s.
inline void DiscPageDefaults(TOutputOptions& AOptions) {
  AOptions.AudioChannels = 1;
  AOptions.AudioSampleRate = 44100;
  AOptions.AudioBitrate = 128000;
}

// The AVI page's sample-rate box has nothing selected, which reads as 22050 Hz.
inline void AviPageDefaults(TOutputOptions& AOptions) {
  DiscPageDefaults(AOptions);
  AOptions.AudioSampleRate = 22050;
}

inline constexpr TOutputTarget OutputTargets[] = {
    {"avi", ".avi", AviPageDefaults, nullptr, 0, "-c:v mpeg4 -c:a libmp3lame -ac 1 -ar 22050 -b:a 128k"},
    {"mp4", ".mp4", nullptr, nullptr, 0, "-c:v libx264 -c:a aac"},
    {"mov", ".mov", nullptr, nullptr, 0, "-c:v libx264 -c:a aac"},
    {"wmv", ".wmv", nullptr,
     [](TOutputOptions& o) {
       o.VideoCodec = "wmv2";
       o.AudioCodec = "wmav2";
     },
     0, "-c:v wmv2 -c:a wmav2"},
    {"rm10", ".rm", nullptr, [](TOutputOptions& o) { o.VideoCodec = "rv10"; }, 0, "-c:v rv10 -c:a ac3"},
    {"rm20", ".rm", nullptr, [](TOutputOptions& o) { o.VideoCodec = "rv20"; }, 0, "-c:v rv20 -c:a ac3"},
    {"swf", ".swf", nullptr, nullptr, 0, "-c:v flv -c:a libmp3lame -ar 44100"},
    {"3gp", ".3gp", nullptr,
     [](TOutputOptions& o) {
       o.AudioChannels = 1;
       o.AudioSampleRate = 8000;
       o.AudioBitrate = 7400;
       o.FrameSize = "128x96";
       o.AudioCodec = "aac";  // the 3GP muxer's own default (AMR-NB) has no encoder here
     },
     0, "-c:v h263 -s 128x96 -c:a aac -ac 1 -ar 8000 -b:a 7400"},
    {"mpeg", ".mpeg", nullptr, nullptr, 0, "-c:v mpeg1video -c:a mp2"},
    // The disc presets make the pages' mono sound stereo; ffmpeg's own do so for VCD only.
    {"dvd", "_dvd_auto.mpg", DiscPageDefaults, nullptr, 3, "-target pal-dvd -ac 2"},
    {"vcd", "_vcd_auto.mpg", DiscPageDefaults, nullptr, 1, "-target pal-vcd"},
    {"svcd", "_svcd_auto.mpg", DiscPageDefaults, nullptr, 2, "-target pal-svcd -ac 2"},
    {"flv", ".flv", nullptr,
     [](TOutputOptions& o) {
       if (o.AudioSampleRate != 11025 && o.AudioSampleRate != 22050 && o.AudioSampleRate != 44100)
         o.AudioSampleRate = 22050;
     },
     0, "-c:v flv -c:a libmp3lame -ar 22050"},
    {"ogg", ".ogg", nullptr,
     [](TOutputOptions& o) {
       o.VideoCodec = "libtheora";
       o.AudioCodec = "flac";
     },
     0, "-c:v libtheora -c:a flac"},
    {"psp", ".psp.mp4", nullptr,
     [](TOutputOptions& o) {
       o.FileFormat = "psp";
       o.VideoCodec = "mpeg4";
       o.AudioCodec = "aac";  // libfaac is not available; the native AAC encoder takes its place
       o.AudioSampleRate = 24000;
       o.FrameRate = "15000/1001";
     },
     0, "-f psp -c:v mpeg4 -c:a aac -ar 24000 -r 15000/1001"},
    {"mkv", ".mkv", nullptr, [](TOutputOptions& o) { o.VideoCodec = "libx264"; }, 0, "-c:v libx264"},
    {"wma", ".wma", nullptr,
     [](TOutputOptions& o) {
       o.DisableVideo = -1;
       o.AudioCodec = "wmav2";
     },
     0, "-vn -c:a wmav2"},
};

// The row of the target key AKey; null when the key has none.
inline const TOutputTarget* FindOutputTarget(std::string_view AKey) {
  for (const TOutputTarget& target : OutputTargets)
    if (AKey == target.Key) return &target;
  return nullptr;
}

// What the dialog gives ATarget with every box at its default, but for the output's name and the
// duration: the page's settings, then the fixed ones (which may look at them), the disc target,
// the suffix and the current time.
inline void DefaultTargetOptions(const TOutputTarget& ATarget, TOutputOptions& AOptions) {
  if (ATarget.PageDefaults) ATarget.PageDefaults(AOptions);
  if (ATarget.Fixed) ATarget.Fixed(AOptions);
  AOptions.Target = ATarget.Target;
  AOptions.FileExt = ATarget.Suffix;
  AOptions.Timestamp = 0;
}
