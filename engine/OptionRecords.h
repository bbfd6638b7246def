// The records a program fills instead of a command line: TInputOptions for AddInputFile and
// TOutputOptions for SetOutputFile, with the routines that apply them to a job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One input: the engine copies the record; FileName is carried along unread (AddInputFile opens
// its own file name argument).
struct TInputOptions {
    std::string FileName;
    std::string FileFormat;  // forced demuxer name; empty = probe the file
    std::string ExtOptions;  // option lines "name=value", separated by CR, LF or CRLF
};
using PInputOptions = TInputOptions*;

// One output. Unset values: -1 (or -1.0) for numbers, empty for strings, 0 for the on/off
// fields, all zero for the fixed text arrays. InitOutputOptions gives every field its unset
// value. The option lines (ExtOptions) are applied first, then the fields in this order, then
// the disc target.
struct TOutputOptions {
    std::string FileName;  // carried along unread (SetOutputFile opens its own file name argument)
    std::string FileExt;   // carried along for the program
    std::string FileFormat;
    int32_t PacketSize = -1;
    int32_t MuxRate = -1;
    float MuxDelay = -1.0f;    // seconds
    float MuxPreload = -1.0f;  // seconds
    std::string AudioCodec;
    int32_t DisableAudio = 0;
    int32_t AudioVolume = -1;  // 256 = unchanged
    int32_t AudioChannels = -1;
    int32_t AudioSampleRate = -1;  // Hz
    int32_t AudioBitrate = -1;     // bit/s
    int32_t AudioBitrateTolerance = -1;
    std::string AudioLanguage;  // always applied, even when empty
    std::string VideoCodec;
    int32_t DisableVideo = 0;
    std::string FrameRate;
    std::string FrameSize;
    std::string Aspect;
    int32_t CropTop = -1;
    int32_t CropBottom = -1;
    int32_t CropLeft = -1;
    int32_t CropRight = -1;
    int32_t PadTop = -1;
    int32_t PadBottom = -1;
    int32_t PadLeft = -1;
    int32_t PadRight = -1;
    int32_t PadColor = 0;  // colour value, red in the low byte; negative = a system colour; always applied
    int32_t Gop = -1;
    int32_t VideoBitrate = -1;
    int32_t MaxRate = -1;
    int32_t MinRate = -1;
    int32_t BitrateTolerance = -1;
    int32_t BufSize = -1;
    int32_t DisableSubtitle = 0;
    std::string SubtitleLanguage;  // always applied, even when empty
    int32_t CopyTimestamps = 0;    // always applied: copy timestamps := (field not 0)
    int32_t StartTime = -1;        // milliseconds
    int32_t Duration = -1;         // milliseconds
    double Timestamp = -1.0;       // OLE Automation date, local time; 0 = now; negative = leave
    int32_t Year = -1;
    int32_t Track = -1;
    char Title[512] = {};  // zero-terminated, or all 512 characters when no zero
    char Author[512] = {};
    char Copyright[512] = {};
    char Comment[512] = {};
    char Album[512] = {};
    char Genre[32] = {};
    int32_t Target = 0;        // 1 vcd, 2 svcd, 3 dvd, anything else none
    int32_t TargetNorm = 0;    // 0 auto, 1 pal, 2 ntsc, anything else auto
    int32_t FallbackNorm = 1;  // 1 pal, anything else ntsc
    std::string ExtOptions;    // option lines, applied before every other field
};
using POutputOptions = TOutputOptions*;

class TCustomFFmpegHlpr;

// Hands each option line of AText ("name=value", lines separated by CR, LF or CRLF) to the job's
// option dispatcher, in line order. The first line that raises ends it; the lines before it stay
// applied.
void ParseOptionLines(TCustomFFmpegHlpr& AHlpr, const std::string& AText);

// Every field to its unset value (the program calls it before it fills its own values).
void InitOutputOptions(TOutputOptions& AOptions);

// Applies FileFormat .. Genre in field order. The first field that raises ends the application;
// the fields before it stay applied.
void ApplyOutputOptions(TCustomFFmpegHlpr& AHlpr, const TOutputOptions& AOptions);

// Applies Target with TargetNorm and FallbackNorm: "vcd", "svcd" or "dvd" with "auto", "pal" or
// "ntsc" and the fallback "pal" or "ntsc".
void ApplyTarget(TCustomFFmpegHlpr& AHlpr, const TOutputOptions& AOptions);

// An OLE Automation date (days since 1899-12-30, local time) as whole seconds since 1970-01-01
// UTC, rounded ties to even. The zone's rules at that date decide the offset (summer time included).
int64_t ApplyTimestamp(double ADate);

// The zone's base bias in days, negated: -B / 1440 with universal time = local time + B minutes.
double TimeZoneBiasDays();

// The current local date and time as an OLE Automation date.
double NowAsOleDate();

// A fixed text array's content: up to its first zero, all of it when there is none.
std::string RecordText(const char* AText, size_t ASize);
template <size_t N>
std::string RecordText(const char (&AText)[N])
{
    return RecordText(AText, N);
}

// Resolves a colour value to red/green/blue (red in the low byte): a negative value names a
// system colour, looked up in the desktop's default colour table.
int32_t ColorToRGB(int32_t AColor);
