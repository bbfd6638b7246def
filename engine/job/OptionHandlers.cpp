// The option handlers that check a value before it becomes a job setting: formats, picture
// geometry, pad colour, quantisers, codec names, times and quantiser matrices.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cmath>
#include <ctime>
#include <limits>
#include <unistd.h>

#include "engine/Conversions.h"
#include "engine/FFmpegHlpr.h"

namespace {

// The folder of the running program file, with its trailing separator.
std::string ProgramFolder()
{
    char path[4096];
    // readlink writes no terminating null, so the text is built from the returned byte count; a
    // failure (-1) or an empty result falls back to the current folder "./".
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return "./";
    const std::string exe(path, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    // Everything up to and including the last slash is kept: "/opt/app/bin/tool" gives
    // "/opt/app/bin/"; a path with no slash falls back to "./".
    return slash == std::string::npos ? "./" : exe.substr(0, slash + 1);
}

// Debian's FFmpeg has no libfaac; its native AAC encoder takes the name's place.
std::string EncoderAlias(const std::string& AName) { return AName == "libfaac" ? "aac" : AName; }

// An empty text leaves the setting as it was, so an option can replace a title or author but never
// clear it.
void KeepText(std::string& ASetting, const std::string& AText)
{
    if (!AText.empty())
        ASetting = AText;
}

// Only a value strictly above the limit replaces the setting. With limit 0 a zero or negative year
// is ignored; with limit -1 (volume) 0 is taken and -1 ignored.
template <typename T>
void KeepAbove(T& ASetting, T AValue, T ALimit)
{
    if (AValue > ALimit)
        ASetting = AValue;
}

// "pgmyuv" is read as "image2" (with a notice); any other name as it is.
std::string CompatibleFormatName(TCustomFFmpegHlpr& AHlpr, const std::string& AName)
{
    if (AName != "pgmyuv")
        return AName;
    // The compatibility flag is raised before the name is swapped, so each use of "pgmyuv" sets
    // it, whichever format setter called.
    AHlpr.PgmyuvCompatibility = 1;
    AHlpr.Log(1, "pgmyuv format is deprecated, use image2", TCustomFFmpegHlpr::LogAlways);
    return "image2";
}

}  // namespace

// ---- formats ----

void TCustomFFmpegHlpr::SetInputFormat(const std::string& AFormatName)
{
    // An empty name leaves any format forced earlier in place.
    if (AFormatName.empty())
        return;
    const std::string name = CompatibleFormatName(*this, AFormatName);
    // The pointer is assigned before the check, so an unknown name leaves ForcedInputFormat null
    // when the exception leaves.
    ForcedInputFormat = AVFormatHlpr::av_find_input_format(name.c_str());
    if (!ForcedInputFormat)
        throw FFMpegException("Unknown input format: %s", name);
}

void TCustomFFmpegHlpr::SetOutputFormat(const std::string& AFormatName)
{
    if (AFormatName.empty())
        return;
    const std::string name = CompatibleFormatName(*this, AFormatName);
    ForcedOutputFormat = AVFormatHlpr::av_guess_format(name.c_str(), nullptr, nullptr);
    if (!ForcedOutputFormat)
        throw FFMpegException("Unknown output format: %s", name);
}

void TCustomFFmpegHlpr::SetFormat(const std::string& AFormatName)
{
    if (AFormatName.empty())
        return;
    const std::string name = CompatibleFormatName(*this, AFormatName);
    // Both lookups always run. Only when neither finds the name does the call throw, so a name
    // known only as a demuxer leaves ForcedOutputFormat null without an error.
    ForcedInputFormat = AVFormatHlpr::av_find_input_format(name.c_str());
    ForcedOutputFormat = AVFormatHlpr::av_guess_format(name.c_str(), nullptr, nullptr);
    if (!ForcedInputFormat && !ForcedOutputFormat)
        throw FFMpegException("Unknown input or output format: %s", name);
}

// ---- frame rate, size, aspect and pixel format ----

void TCustomFFmpegHlpr::SetFrameRate(const std::string& AText)
{
    if (AText.empty())
        return;
    AVRational rate{0, 0};
    // av_parse_video_rate takes forms such as "25", "30000/1001" or a named rate; a negative
    // result is a refusal.
    if (AVUtilHlpr::av_parse_video_rate(&rate, AText.c_str()) < 0)
        throw FFMpegException("Incorrect frame rate");
    FrameRate = rate;
}

void TCustomFFmpegHlpr::SetFrameSize(const std::string& AText)
{
    if (AText.empty())
        return;
    int width = 0, height = 0;
    if (AVUtilHlpr::av_parse_video_size(&width, &height, AText.c_str()) < 0)
        throw FFMpegException("Incorrect frame size");
    // Width and height are stored before the evenness check, so "641x480" throws but leaves 641
    // and 480 in the settings.
    FrameWidth = width;
    FrameHeight = height;
    if ((FrameWidth % 2) != 0 || (FrameHeight % 2) != 0)
        throw FFMpegException("Frame size must be a multiple of 2");
}

void TCustomFFmpegHlpr::SetAspectRatio(const std::string& AText)
{
    if (AText.empty())
        return;
    double ratio = 0;
    const size_t colon = AText.find(':');
    if (colon != std::string::npos) {
        // "16:9" gives 16/9 ≈ 1.778. A part that is not a number counts as 0, and a zero or
        // negative denominator gives ratio 0, so "4:0" is refused below.
        const int x = StrToIntDef(AText.substr(0, colon), 0);
        const int y = StrToIntDef(AText.substr(colon + 1), 0);
        ratio = y > 0 ? static_cast<double>(x) / y : 0.0;
    } else if (!TryStrToFloat(AText, ratio)) {
        // A plain number such as "1.333" is taken as the ratio itself; unreadable text becomes 0
        // and is refused.
        ratio = 0;
    }
    // A ratio beyond the float range would reach the encoder as an infinite aspect.
    const float stored = ToSingle(ratio);
    if (stored == 0.0f || !std::isfinite(stored))
        throw FFMpegException("Incorrect aspect ratio specification.");
    FrameAspectRatio = stored;
}

void TCustomFFmpegHlpr::SetPixelFormat(const std::string& AText)
{
    if (AText == "list") {
        // "list" only prints, and only when logging is wanted; PixelFormat keeps its value.
        if (LogWanted())
            ListPixelFormats();
        return;
    }
    // No check here: av_get_pix_fmt gives AV_PIX_FMT_NONE for a name it does not know, and that
    // value is stored.
    PixelFormat = AVUtilHlpr::av_get_pix_fmt(AText.c_str());
}

void TCustomFFmpegHlpr::ListPixelFormats()
{
    // The header line first, then every format the library describes.
    for (int fmt = -1; fmt < 0 || AVUtilHlpr::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(fmt)); ++fmt) {
        // A fresh zeroed buffer each turn, so a short line never carries text left over from the
        // one before.
        char buf[128] = {};
        AVUtilHlpr::av_get_pix_fmt_string(buf, sizeof(buf), static_cast<AVPixelFormat>(fmt));
        Log(1, TrimControl(buf), LogAlways);
    }
}

// ---- bit rates ----

bool TCustomFFmpegHlpr::SetBitrate(const std::string& AName, const std::string& AText)
{
    if (AName.empty() || AText.empty())
        return false;
    // The name goes to SetDefaultOption unchanged, and its result is the result here.
    const bool result = SetDefaultOption(AName.c_str(), AText.c_str());
    if (result && LogWanted()) {
        // Names starting with 'a' are checked on the audio holder, all others ("b", "vb") on the
        // video holder. A holder that was never made gives a null context, and no warning is
        // given.
        void* ctx = AName[0] == 'a' ? AVCodecOpts[AVMEDIA_TYPE_AUDIO].get() : AVCodecOpts[AVMEDIA_TYPE_VIDEO].get();
        int64_t rate = 0;
        // The warning fires below 1000 bits/s: "-b 800" is 800 bits/s, not 800 kbit/s.
        if (ctx && AVUtilHlpr::av_opt_get_int(ctx, "b", 0, &rate) >= 0 && rate < 1000)
            Log(1, "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s", LogAlways);
    }
    return result;
}

// ---- crop and pad ----

namespace {

constexpr const char* VerticalCropText =
    "Vertical crop dimensions are outside the range of the original image.\nRemember to crop first and scale second.";
constexpr const char* HorizontalCropText =
    "Horizontal crop dimensions are outside the range of the original image.\nRemember to crop first and scale second.";

// One crop band: negative is ignored; the band is taken off the frame dimension it crops.
void ApplyCrop(int AValue, int& ABand, int& ADimension, const char* AOddText, const char* ARangeText)
{
    if (AValue < 0)
        return;
    // Negative values were returned above, so only even non-negative bands reach the range check.
    if (AValue % 2 != 0)
        throw FFMpegException(AOddText);
    // The band is checked against the dimension left by earlier crops. With height 480, croptop 40
    // leaves 440, and a cropbottom of 440 or more is refused. The frame size therefore has to be
    // set before the crops.
    if (AValue >= ADimension)
        throw FFMpegException(ARangeText);
    ABand = AValue;
    // Each call takes its band off again, so repeating an option shrinks the dimension twice.
    ADimension -= AValue;
}

void ApplyPad(int AValue, int& ABand, const char* AOddText)
{
    if (AValue < 0)
        return;
    // Pads are checked only for evenness; there is no upper bound.
    if (AValue % 2 != 0)
        throw FFMpegException(AOddText);
    ABand = AValue;
}

// c x 1024 + 0.5 rounded ties to even, c first rounded to a 32-bit float.
int FixCoef(double c) { return static_cast<int>(std::nearbyint(static_cast<double>(static_cast<float>(c)) * 1024.0 + 0.5)); }

int RgbToY(int r, int g, int b)
{
    // Coefficients are fixed point with 10 fraction bits: 307, 602 and 117 sum to 1026. White
    // (255,255,255) gives (261630 + 512) >> 10 = 255 and black gives 0.
    return (FixCoef(0.299) * r + FixCoef(0.587) * g + FixCoef(0.114) * b + 512) >> 10;
}

// ">>" on a negative value rounds towards minus infinity (C++20).
int RgbToU(int r, int g, int b)
{
    // FixCoef gives 512, 173 and 340 here. Red (255,0,0) gives (-44115 + 511) >> 10 = -43, plus
    // 128 = 85. White gives 128, since the coefficients cancel to -255.
    return ((FixCoef(0.5) * b - FixCoef(0.16874) * r - FixCoef(0.33126) * g + 511) >> 10) + 128;
}

int RgbToV(int r, int g, int b)
{
    // Red gives (130560 + 511) >> 10 = 127, plus 128 = 255.
    return ((FixCoef(0.5) * r - FixCoef(0.41869) * g - FixCoef(0.08131) * b + 511) >> 10) + 128;
}

}  // namespace

void TCustomFFmpegHlpr::SetCropTop(int AValue)
{
    ApplyCrop(AValue, CropTop, FrameHeight, "Top crop size must be a multiple of 2", VerticalCropText);
}

void TCustomFFmpegHlpr::SetCropBottom(int AValue)
{
    ApplyCrop(AValue, CropBottom, FrameHeight, "Bottom crop size must be a multiple of 2", VerticalCropText);
}

void TCustomFFmpegHlpr::SetCropLeft(int AValue)
{
    ApplyCrop(AValue, CropLeft, FrameWidth, "Left crop size must be a multiple of 2", HorizontalCropText);
}

void TCustomFFmpegHlpr::SetCropRight(int AValue)
{
    ApplyCrop(AValue, CropRight, FrameWidth, "Right crop size must be a multiple of 2", HorizontalCropText);
}

void TCustomFFmpegHlpr::SetPadTop(int AValue) { ApplyPad(AValue, PadTop, "Top pad size must be a multiple of 2"); }

void TCustomFFmpegHlpr::SetPadBottom(int AValue)
{
    ApplyPad(AValue, PadBottom, "Bottom pad size must be a multiple of 2");
}

void TCustomFFmpegHlpr::SetPadLeft(int AValue) { ApplyPad(AValue, PadLeft, "Left pad size must be a multiple of 2"); }

void TCustomFFmpegHlpr::SetPadRight(int AValue)
{
    ApplyPad(AValue, PadRight, "Right pad size must be a multiple of 2");
}

void TCustomFFmpegHlpr::SetPadColor(int AColor)
{
    // The low byte is red, the next green, the third blue; the top byte is ignored. 0x0000FF is
    // pure red.
    const auto bits = static_cast<uint32_t>(AColor);
    SetPadColorRGB(static_cast<uint8_t>(bits & 0xFF), static_cast<uint8_t>((bits >> 8) & 0xFF),
                   static_cast<uint8_t>((bits >> 16) & 0xFF));
}

void TCustomFFmpegHlpr::SetPadColorRGB(uint8_t ARed, uint8_t AGreen, uint8_t ABlue)
{
    // PadColor holds Y, U and V in that order.
    PadColor[0] = RgbToY(ARed, AGreen, ABlue);
    PadColor[1] = RgbToU(ARed, AGreen, ABlue);
    PadColor[2] = RgbToV(ARed, AGreen, ABlue);
}

// ---- quality and coding values ----

void TCustomFFmpegHlpr::SetQScale(float AValue)
{
    // The condition is negated so that a NaN value, which fails every comparison, is refused too.
    if (!(AValue > 0.0f && AValue <= 255.0f))
        throw FFMpegException("qscale must be > 0.0 and <= 255");
    VideoQScale = AValue;
}

void TCustomFFmpegHlpr::SetQDiff(int AValue)
{
    if (AValue < 0 || AValue > 31)
        throw FFMpegException("qdiff must be >= 1 and <= 31");
    QDiff = AValue;
}

void TCustomFFmpegHlpr::SetMeThreshold(int AValue) { MotionEstimationThreshold = AValue; }
void TCustomFFmpegHlpr::SetStrict(int AValue) { Strictness = AValue; }
void TCustomFFmpegHlpr::SetTopFieldFirst(int AValue) { TopFieldFirst = AValue; }
void TCustomFFmpegHlpr::SetVideoChannel(int AValue) { VideoChannel = AValue; }

// A zero or negative rate or channel count leaves the earlier value.
void TCustomFFmpegHlpr::SetAudioSampleRate(int AValue) { KeepAbove(AudioSampleRate, AValue, 0); }
void TCustomFFmpegHlpr::SetAudioChannels(int AValue) { KeepAbove(AudioChannels, AValue, 0); }

void TCustomFFmpegHlpr::SetRcOverride(const std::string& AText) { RcOverride = AText; }
void TCustomFFmpegHlpr::SetVideoStandard(const std::string& AText) { VideoStandard = AText; }

void TCustomFFmpegHlpr::SetPass(int AValue)
{
    // Any value other than 1 or 2 throws, and Pass keeps its earlier value.
    if (AValue != 1 && AValue != 2)
        throw FFMpegException("pass number can be only 1 or 2");
    Pass = AValue;
}

// ---- codec names ----

namespace {

// "copy" turns stream copy on (and nothing turns it off again); any other name is kept.
void SetCodec(const std::string& AName, int& ACopy, std::string& ACodecName)
{
    if (AName.empty())
        return;
    // The name is cleared even for "copy", so a copied stream carries no codec name from an
    // earlier option.
    ACodecName.clear();
    if (AName == "copy")
        ACopy = 1;
    else
        ACodecName = AName;
}

}  // namespace

void TCustomFFmpegHlpr::SetVideoCodec(const std::string& AName) { SetCodec(AName, VideoStreamCopy, VideoCodecName); }

void TCustomFFmpegHlpr::SetAudioCodec(const std::string& AName)
{
    // The alias is applied before storing, so AudioCodecName holds "aac" when "libfaac" was given.
    SetCodec(EncoderAlias(AName), AudioStreamCopy, AudioCodecName);
}

void TCustomFFmpegHlpr::SetSubtitleCodec(const std::string& AName)
{
    SetCodec(AName, SubtitleStreamCopy, SubtitleCodecName);
}

bool TCustomFFmpegHlpr::FindCodec(const std::string& AName, int AMediaType, bool AEncoder, AVCodecID& ACodecId)
{
    // An empty name is a success that means no codec: the id becomes AV_CODEC_ID_NONE.
    if (AName.empty()) {
        ACodecId = AV_CODEC_ID_NONE;
        return true;
    }
    const char* kind = AEncoder ? "encoder" : "decoder";
    // Only encoder lookups use the alias. Error messages still quote the name as given.
    const std::string name = AEncoder ? EncoderAlias(AName) : AName;
    const AVCodec* codec = AEncoder ? AVCodecHlpr::avcodec_find_encoder_by_name(name.c_str())
                                    : AVCodecHlpr::avcodec_find_decoder_by_name(name.c_str());
    if (!codec) {
        LastErrMsg = Format("Unknown %s '%s'", kind, AName);
        return false;
    }
    // A codec of another media type is refused and ACodecId is left unchanged.
    if (codec->type != AMediaType) {
        LastErrMsg = Format("Invalid %s type '%s'", kind, AName);
        return false;
    }
    ACodecId = codec->id;
    return true;
}

// ---- times ----

int64_t TCustomFFmpegHlpr::ParseTimeOrRaise(const std::string& AContext, const std::string& AText, bool ADuration)
{
    int64_t value = 0;
    // av_parse_time gives microseconds. As a duration, "1:30" gives 90000000. INT64_MIN is refused
    // as well as a negative status.
    if (AVUtilHlpr::av_parse_time(&value, AText.c_str(), ADuration ? 1 : 0) < 0 || value == INT64_MIN)
        throw FFMpegException("Invalid %s specification for %s: %s", ADuration ? "duration" : "date", AContext, AText);
    return value;
}

void TCustomFFmpegHlpr::SetStartTime(const std::string& AName, const std::string& AText)
{
    StartTime = ParseTimeOrRaise(AName, AText, true);
}

void TCustomFFmpegHlpr::SetInputTsOffset(const std::string& AName, const std::string& AText)
{
    InputTimestampOffset = ParseTimeOrRaise(AName, AText, true);
}

void TCustomFFmpegHlpr::SetRecTimestamp(const std::string& AName, const std::string& AText)
{
    // A date comes back in microseconds since the epoch, so dividing by 1000000 and rounding gives
    // whole seconds.
    RecordingTimestamp =
        static_cast<int64_t>(std::nearbyint(static_cast<double>(ParseTimeOrRaise(AName, AText, false)) / 1000000.0));
}

void TCustomFFmpegHlpr::SetRecordingTime(const std::string& AName, const std::string& AText)
{
    // Microseconds become milliseconds by truncating: "10.5" gives 10500000 µs, then 10500 ms.
    const int64_t ms = ParseTimeOrRaise(AName, AText, true) / 1000;
    // Milliseconds travel as 32 bits; a longer time is the longest that fits, not a wrapped one.
    SetDurationMs(static_cast<int>(std::clamp<int64_t>(ms, INT32_MIN, INT32_MAX)));
}

void TCustomFFmpegHlpr::SetDurationMs(int AMilliseconds)
{
    // A zero or negative duration, including one clamped to INT32_MIN, leaves the recording time
    // as it was.
    if (AMilliseconds <= 0)
        return;
    // RecordingTime is in microseconds and TotalDuration in milliseconds: 10500 ms gives 10500000
    // and 10500.
    RecordingTime = static_cast<int64_t>(AMilliseconds) * 1000;
    TotalDuration = AMilliseconds;
}

void TCustomFFmpegHlpr::SetStartOffsetMs(int AMilliseconds)
{
    if (AMilliseconds <= 0)
        return;
    // The offset is kept in microseconds while the inputs are cut, and reset to 0 afterwards.
    StartTime = static_cast<int64_t>(AMilliseconds) * 1000;
    for (int i = 0; i < InputFileCount; ++i) {
        AVFormatContext* ic = InputFiles[i].get();
        if (!ic)
            continue;
        // A damaged file's start time or an "itsoffset" near the 64-bit limit must not wrap.
        int64_t target = StartTime;
        if (ic->start_time != AV_NOPTS_VALUE)
            target = SaturatingAdd(target, ic->start_time);
        SeekForCut(ic, target);
        // Without copyts the offset becomes InputTimestampOffset - target, so CutStart = target +
        // offset equals InputTimestampOffset. With copyts CutStart is target +
        // InputTimestampOffset.
        InputTimestampOffsets[i] = CopyTimestamps ? InputTimestampOffset : SaturatingSub(InputTimestampOffset, target);
        // Each input overwrites CutStart, so after the loop it holds the value from the last input
        // that has a context.
        CutStart = SaturatingAdd(target, InputTimestampOffsets[i]);
    }
    StartTime = 0;
    const int64_t total = static_cast<int64_t>(TotalDuration) - AMilliseconds;
    // TotalDuration is reduced by the offset: 60000 ms with a 10000 ms start leaves 50000. A
    // result below INT32_MIN is held at INT32_MIN.
    TotalDuration = static_cast<int>(std::max<int64_t>(total, INT32_MIN));
}

// ---- quantiser matrices ----

void TCustomFFmpegHlpr::ParseMatrixCoeffs(uint16_t* ADest, const std::string& AText)
{
    size_t pos = 0;
    for (int i = 0;; ++i) {
        size_t p = pos;
        // Spaces and tabs before each coefficient are skipped. Text after its digits, up to the
        // next comma, is not examined.
        while (p < AText.size() && (AText[p] == ' ' || AText[p] == '\t'))
            ++p;
        uint16_t coef = 0;  // kept in 16 bits
        while (p < AText.size() && AText[p] >= '0' && AText[p] <= '9')
            coef = static_cast<uint16_t>(coef * 10u + static_cast<unsigned>(AText[p++] - '0'));
        // An encoder divides by every coefficient, so 0 is as wrong as a missing one.
        if (coef == 0)
            throw FFMpegException("Syntax error in matrix \"%s\" at coeff %d", AText, i);
        ADest[i] = coef;
        // After the 64th coefficient anything further in the text is ignored. Fewer than 64 run
        // out of commas and throw at the last index read.
        if (i == 63)
            return;
        // The search starts at the coefficient's own start, so "8, 16,x" reads 8 and 16, then
        // throws at coeff 2 because "x" yields 0.
        const size_t comma = AText.find(',', pos);
        if (comma == std::string::npos)
            throw FFMpegException("Syntax error in matrix \"%s\" at coeff %d", AText, i);
        pos = comma + 1;
    }
}

// Parsed aside first: a matrix that fails its check never reaches an encoder.
TAVBufferPtr<uint16_t> TCustomFFmpegHlpr::ParseMatrix(const std::string& AText)
{
    // av_mallocz gives 64 zeroed entries. A failed allocation throws the same syntax message, at
    // coeff 0.
    TAVBufferPtr<uint16_t> matrix(static_cast<uint16_t*>(AVUtilHlpr::av_mallocz(64 * sizeof(uint16_t))));
    if (!matrix)
        throw FFMpegException("Syntax error in matrix \"%s\" at coeff %d", AText, 0);
    ParseMatrixCoeffs(matrix.get(), AText);
    return matrix;
}

// The matrix is assigned only after parsing returns, so a refused text leaves the previous matrix
// in place.
void TCustomFFmpegHlpr::SetIntraMatrix(const std::string& AText) { IntraMatrix = ParseMatrix(AText); }
void TCustomFFmpegHlpr::SetInterMatrix(const std::string& AText) { InterMatrix = ParseMatrix(AText); }

// ---- video statistics file ----

void TCustomFFmpegHlpr::SetVStatsFile(const std::string& AText) { VideoStatsFileName = AText; }

void TCustomFFmpegHlpr::SetVStats()
{
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char hhnnss[16];
    // The time is written as six digits, HHMMSS, from local time: 14:05:09 gives "140509".
    std::snprintf(hhnnss, sizeof(hhnnss), "%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
    // The file sits beside the program, e.g. "/opt/app/bin/vstats_140509.log", replacing any name
    // set by "vstats_file".
    VideoStatsFileName = Format("%svstats_%s.log", ProgramFolder(), hhnnss);
}

// ---- small setters of the output record ----

void TCustomFFmpegHlpr::SetTitle(const std::string& AText) { KeepText(Title, AText); }
void TCustomFFmpegHlpr::SetAuthor(const std::string& AText) { KeepText(Author, AText); }
void TCustomFFmpegHlpr::SetCopyright(const std::string& AText) { KeepText(Copyright, AText); }
void TCustomFFmpegHlpr::SetComment(const std::string& AText) { KeepText(Comment, AText); }
void TCustomFFmpegHlpr::SetGenre(const std::string& AText) { KeepText(Genre, AText); }
void TCustomFFmpegHlpr::SetAlbum(const std::string& AText) { KeepText(Album, AText); }
void TCustomFFmpegHlpr::SetYear(int AValue) { KeepAbove(Year, AValue, 0); }
void TCustomFFmpegHlpr::SetTrack(int AValue) { KeepAbove(Track, AValue, 0); }
// Limit -1 lets a volume of 0 through and ignores negative volumes.
void TCustomFFmpegHlpr::SetAudioVolume(int AValue) { KeepAbove(AudioVolume, AValue, -1); }
// Only positive delays are taken, so 0 or a negative value leaves the setting as it was.
void TCustomFFmpegHlpr::SetMuxMaxDelay(float ASeconds) { KeepAbove(MuxMaxDelay, ASeconds, 0.0f); }
void TCustomFFmpegHlpr::SetMuxPreload(float ASeconds) { KeepAbove(MuxPreload, ASeconds, 0.0f); }
