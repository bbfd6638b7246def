// Applying the input and output records to a job: option lines first, then the output fields in
// field order, then the disc target.
#include "engine/OptionRecords.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "engine/Conversions.h"
#include "engine/FFmpegHlpr.h"

void InitOutputOptions(TOutputOptions& AOptions) { AOptions = TOutputOptions{}; }

// Takes the bytes up to the first NUL within ASize, or all ASize bytes when there is none, so a
// field filled to its end is not read past; "ab\0cd" with size 5 gives "ab".
std::string RecordText(const char* AText, size_t ASize)
{
    const void* zero = std::memchr(AText, 0, ASize);
    return std::string(AText, zero ? static_cast<const char*>(zero) - AText : ASize);
}

namespace {

// The desktop's default colours, indexed by system colour number (red in the low byte).
constexpr int32_t SystemColors[] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x544E43, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0,
};

}  // namespace

int32_t ColorToRGB(int32_t AColor)
{
    // Non-negative values are already RGB and pass through unchanged; a negative value names a
    // system colour by its low byte, so 0x80000005 gives entry 5, and any index of 31 or more
    // gives 0.
    if (AColor >= 0)
        return AColor;
    const unsigned index = static_cast<unsigned>(AColor) & 0xFF;
    return index < std::size(SystemColors) ? SystemColors[index] : 0;
}

double TimeZoneBiasDays()
{
    // tzset refreshes `timezone`, the standard-time offset in seconds west of UTC, so daylight
    // saving is not included; a zone one hour east has -3600, giving 3600 / 60 / 1440 ≈ 0.0417
    // days.
    tzset();
    return -(static_cast<double>(timezone) / 60.0) / 1440.0;
}

double NowAsOleDate()
{
    // The current moment's tm_gmtoff includes daylight saving, so the result is local wall-clock
    // time in days; tv_sec 0 with an offset of 3600 gives 0.0417 + 25569.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    const double localSeconds = static_cast<double>(now.tv_sec) + static_cast<double>(local.tm_gmtoff) +
                                static_cast<double>(now.tv_nsec) / 1e9;
    return localSeconds / 86400.0 + 25569.0;
}

int64_t ApplyTimestamp(double ADate)
{
    // The local wall-clock moment, whole seconds (ties to even); the zone's rules at that date
    // then give universal time, so a summer date is not an hour off.
    const double localSeconds = std::nearbyint((ADate - 25569.0) * 86400.0);
    // Beyond any calendar: the plain arithmetic, held to the 64-bit range (an infinite date or
    // 1e300 days is the latest moment the setting can name, not a wrapped one).
    if (!(std::fabs(localSeconds) < 9.0e15))
        return TruncToInt64(localSeconds - TimeZoneBiasDays() * 86400.0);
    // gmtime_r splits the local seconds as if they were UTC, so the fields read as the wall clock;
    // mktime then reads those same fields as local time.
    const time_t wall = static_cast<time_t>(localSeconds);
    tm fields{};
    if (!gmtime_r(&wall, &fields))
        return static_cast<int64_t>(localSeconds - TimeZoneBiasDays() * 86400.0);
    // With -1, mktime decides from the zone's rules whether daylight saving applies at that date;
    // a zeroed field would assume standard time all year.
    fields.tm_isdst = -1;
    // -1 is also a valid mktime result, one second before 1970, so only a set errno marks failure;
    // on failure the current standard bias is used instead.
    errno = 0;
    const time_t utc = mktime(&fields);
    if (utc == static_cast<time_t>(-1) && errno != 0)
        return static_cast<int64_t>(localSeconds - TimeZoneBiasDays() * 86400.0);
    return static_cast<int64_t>(utc);
}

// Option lines separated by CR, LF or CRLF, name and value split at the first "=".
void ParseOptionLines(TCustomFFmpegHlpr& AHlpr, const std::string& AText)
{
    std::string text = TrimControl(AText);
    // Every CRLF, lone CR and lone LF becomes one LF.
    std::string lines;
    lines.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lines += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            lines += text[i];
        }
    }
    size_t pos = 0;
    // Each piece between line feeds is handed on, including an empty one between two LFs; a final
    // LF adds no extra line, because the loop ends when pos reaches the end.
    while (pos < lines.size()) {
        size_t eol = lines.find('\n', pos);
        if (eol == std::string::npos)
            eol = lines.size();
        const std::string line = lines.substr(pos, eol - pos);
        pos = eol + 1;
        const size_t eq = line.find('=');
        // Without "=", the whole line is the name and the value is empty; "a=b=c" gives name "a"
        // and value "b=c".
        const std::string name = eq == std::string::npos ? line : line.substr(0, eq);
        AHlpr.SetOption(name, eq == std::string::npos ? std::string() : line.substr(eq + 1));
        AHlpr.NoteTypedOption(name);
    }
}

void ApplyOutputOptions(TCustomFFmpegHlpr& AHlpr, const TOutputOptions& AOptions)
{
    // Numeric fields at zero or below, and empty strings, mean unset and leave the helper's
    // current value.
    const TOutputOptions& o = AOptions;
    if (!o.FileFormat.empty())
        AHlpr.SetOutputFormat(o.FileFormat);
    if (o.PacketSize > 0)
        AHlpr.SetDefaultOptionInt("packetsize", o.PacketSize);
    if (o.MuxRate > 0)
        AHlpr.SetDefaultOptionInt("muxrate", o.MuxRate);
    if (o.MuxDelay > 0)
        AHlpr.SetMuxMaxDelay(o.MuxDelay);
    if (o.MuxPreload > 0)
        AHlpr.SetMuxPreload(o.MuxPreload);
    if (!o.AudioCodec.empty())
        AHlpr.SetAudioCodec(o.AudioCodec);
    if (o.DisableAudio != 0)
        AHlpr.AudioDisable = 1;
    // Volume, crop and pad use >= 0 because zero is a real setting here; only negative values are
    // skipped.
    if (o.AudioVolume >= 0)
        AHlpr.SetAudioVolume(o.AudioVolume);
    if (o.AudioChannels > 0)
        AHlpr.SetAudioChannels(o.AudioChannels);
    if (o.AudioSampleRate > 0)
        AHlpr.SetAudioSampleRate(o.AudioSampleRate);
    if (o.AudioBitrate > 0)
        AHlpr.SetDefaultOptionInt("ab", o.AudioBitrate);
    if (o.AudioBitrateTolerance > 0)
        AHlpr.SetDefaultOptionInt("abt", o.AudioBitrateTolerance);
    // The languages, timestamp copying, pad colour and metadata texts are assigned
    // unconditionally, so an empty field clears any value set earlier by option lines.
    AHlpr.AudioLanguage = o.AudioLanguage;
    if (!o.VideoCodec.empty())
        AHlpr.SetVideoCodec(o.VideoCodec);
    if (o.DisableVideo != 0)
        AHlpr.VideoDisable = 1;
    if (!o.FrameRate.empty())
        AHlpr.SetFrameRate(o.FrameRate);
    if (!o.FrameSize.empty())
        AHlpr.SetFrameSize(o.FrameSize);
    if (!o.Aspect.empty())
        AHlpr.SetAspectRatio(o.Aspect);
    if (o.CropTop >= 0)
        AHlpr.SetCropTop(o.CropTop);
    if (o.CropBottom >= 0)
        AHlpr.SetCropBottom(o.CropBottom);
    if (o.CropLeft >= 0)
        AHlpr.SetCropLeft(o.CropLeft);
    if (o.CropRight >= 0)
        AHlpr.SetCropRight(o.CropRight);
    if (o.PadTop >= 0)
        AHlpr.SetPadTop(o.PadTop);
    if (o.PadBottom >= 0)
        AHlpr.SetPadBottom(o.PadBottom);
    if (o.PadLeft >= 0)
        AHlpr.SetPadLeft(o.PadLeft);
    if (o.PadRight >= 0)
        AHlpr.SetPadRight(o.PadRight);
    AHlpr.SetPadColor(ColorToRGB(o.PadColor));
    if (o.Gop > 0)
        AHlpr.SetDefaultOptionInt("gop", o.Gop);
    if (o.VideoBitrate > 0)
        AHlpr.SetDefaultOptionInt("vb", o.VideoBitrate);
    if (o.MaxRate > 0)
        AHlpr.SetDefaultOptionInt("maxrate", o.MaxRate);
    if (o.MinRate > 0)
        AHlpr.SetDefaultOptionInt("minrate", o.MinRate);
    if (o.BitrateTolerance > 0)
        AHlpr.SetDefaultOptionInt("bt", o.BitrateTolerance);
    if (o.BufSize > 0)
        AHlpr.SetDefaultOptionInt("bufsize", o.BufSize);
    if (o.DisableSubtitle != 0)
        AHlpr.SubtitleDisable = 1;
    AHlpr.SubtitleLanguage = o.SubtitleLanguage;
    AHlpr.CopyTimestamps = o.CopyTimestamps != 0;
    if (o.StartTime > 0)
        AHlpr.SetStartOffsetMs(o.StartTime);
    if (o.Duration > 0)
        AHlpr.SetDurationMs(o.Duration);
    // Zero means the moment of applying, a negative value leaves the timestamp as it is, and a
    // positive value is a local date converted by ApplyTimestamp.
    if (o.Timestamp == 0.0)
        AHlpr.RecordingTimestamp = static_cast<int64_t>(time(nullptr));
    else if (o.Timestamp > 0.0)
        AHlpr.RecordingTimestamp = ApplyTimestamp(o.Timestamp);
    if (o.Year > 0)
        AHlpr.SetYear(o.Year);
    if (o.Track > 0)
        AHlpr.SetTrack(o.Track);
    AHlpr.SetTitle(RecordText(o.Title));
    AHlpr.SetAuthor(RecordText(o.Author));
    AHlpr.SetCopyright(RecordText(o.Copyright));
    AHlpr.SetComment(RecordText(o.Comment));
    AHlpr.SetAlbum(RecordText(o.Album));
    AHlpr.SetGenre(RecordText(o.Genre));
}

void ApplyTarget(TCustomFFmpegHlpr& AHlpr, const TOutputOptions& AOptions)
{
    // TargetNorm 1 is "pal", 2 is "ntsc", and anything else is "auto"; the fallback is "pal" only
    // for 1, so 0 gives "ntsc".
    const char* norm = AOptions.TargetNorm == 1 ? "pal" : AOptions.TargetNorm == 2 ? "ntsc" : "auto";
    const char* fallback = AOptions.FallbackNorm == 1 ? "pal" : "ntsc";
    // Targets other than 1 to 3 apply no preset.
    switch (AOptions.Target) {
    case 1: AHlpr.ApplyTargetPreset("vcd", norm, fallback); break;
    case 2: AHlpr.ApplyTargetPreset("svcd", norm, fallback); break;
    case 3: AHlpr.ApplyTargetPreset("dvd", norm, fallback); break;
    default: break;
    }
}
