// Disc and tape presets ("target"): one table row per target, in a PAL and an NTSC/film variant,
// with the norm given or detected from the job's frame rate and its inputs' video streams.
#include <cmath>
#include <string_view>

#include "engine/Conversions.h"
#include "engine/FFmpegHlpr.h"

namespace {

// The values index NormRates, so the two must stay in the same order.
enum TNorm { NormPal = 0, NormNtsc = 1, NormFilm = 2 };

constexpr const char* NormRates[] = {"25", "30000/1001", "24000/1001"};

// ChannelsMonoToStereo raises only a mono job to 2 channels and leaves any other channel count as
// it is.
enum TChannelRule { ChannelsUnchanged, ChannelsStereo, ChannelsMonoToStereo };

struct TGenericOption {
    const char* Name;
    const char* Value;
};

// Columns marked NTSC also serve the film norm; only the frame rate differs between the two.
struct TTargetPreset {
    std::string_view Name;
    const char* VideoCodec;  // null: unchanged
    const char* AudioCodec;
    const char* Format;
    const char* SizeNtsc;  // NTSC and film
    const char* SizePal;
    const char* PixFmtNtsc;  // null: unchanged
    const char* PixFmtPal;
    bool WithGop;  // "gop" 18 (NTSC, film) or 15 (PAL)
    // Each slot with a non-null name is applied in table order; unfilled slots are
    // zero-initialized and skipped.
    TGenericOption Generic[8];  // in order; ends at the first null name
    int AudioSampleRate;
    TChannelRule Channels;
    float MuxPreload;             // seconds; 0: unchanged
    const char* DefaultAspect;    // set when the job has no aspect yet; null: none
};

// Rows are matched by exact name. The dv and dv50 rows keep the job's codecs and set no generic
// options.
constexpr TTargetPreset TargetPresets[] = {
    {"vcd", "mpeg1video", "mp2", "vcd", "352x240", "352x288", nullptr, nullptr, true,
     {{"b", "1150000"}, {"maxrate", "1150000"}, {"minrate", "1150000"}, {"bufsize", "327680"}, {"ab", "224000"},
      {"packetsize", "2324"}, {"muxrate", "1411200"}},
     44100, ChannelsStereo, 0.44f, "4:3"},
    {"svcd", "mpeg2video", "mp2", "svcd", "480x480", "480x576", nullptr, nullptr, true,
     {{"b", "2040000"}, {"maxrate", "2516000"}, {"minrate", "0"}, {"bufsize", "1835008"}, {"flags", "+SCAN_OFFSET"},
      {"ab", "224000"}, {"packetsize", "2324"}},
     44100, ChannelsMonoToStereo, 0.0f, "4:3"},
    {"dvd", "mpeg2video", "ac3", "dvd", "720x480", "720x576", nullptr, nullptr, true,
     {{"b", "6000000"}, {"maxrate", "9000000"}, {"minrate", "0"}, {"bufsize", "1835008"}, {"packetsize", "2048"},
      {"muxrate", "10080000"}, {"ab", "448000"}},
     48000, ChannelsMonoToStereo, 0.0f, "16:9"},
    {"dv", nullptr, nullptr, "dv", "720x480", "720x576", "yuv411p", "yuv420p", false, {}, 48000, ChannelsStereo,
     0.0f, nullptr},
    {"dv50", nullptr, nullptr, "dv", "720x480", "720x576", "yuv422p", "yuv422p", false, {}, 48000, ChannelsStereo,
     0.0f, nullptr},
};

// Frames per 1000 seconds, rounded ties to even; 0 when the rate is undefined.
int64_t RateCode(int64_t ANum, int64_t ADen)
{
    // A zero numerator or denominator gives 0, which NormOfRate maps to no norm.
    if (ANum == 0 || ADen == 0)
        return 0;
    // For example, 30000/1001 gives 29970.03 and rounds to 29970, 24000/1001 gives 23976, and 25/1
    // gives 25000.
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(ANum) * 1000.0 / static_cast<double>(ADen)));
}

// PAL for 25 fps, NTSC for 29.97 and 23.976; -1 when the rate names no norm.
int NormOfRate(int64_t ACode)
{
    if (ACode == 25000)
        return NormPal;
    // Detection never yields NormFilm: a 23.976 fps source is taken as NTSC, so the rate then set
    // is 30000/1001.
    if (ACode == 29970 || ACode == 23976)
        return NormNtsc;
    return -1;
}

}  // namespace

// Settles the norm, either as given or detected from the rates, and only then looks up the target.
// A bad frame rate can therefore be reported before an unknown target.
void TCustomFFmpegHlpr::ApplyTargetPreset(const std::string& ATarget, const std::string& ANorm,
                                          const std::string& AFallbackNorm)
{
    int norm = -1;
    if (ANorm == "pal") {
        norm = NormPal;
    } else if (ANorm == "ntsc") {
        norm = NormNtsc;
    } else if (ANorm == "film") {
        norm = NormFilm;
    } else {
        // Only the detecting path needs the job's rate; a zero denominator is refused here rather
        // than read as "no norm".
        if (FrameRate.den == 0)
            throw FFMpegException("frame_rate is invalid.");
        norm = NormOfRate(RateCode(FrameRate.num, FrameRate.den));
        // Inputs and their video streams are scanned in order until one rate names a norm; the
        // loop conditions stop at the first match.
        for (int i = 0; norm < 0 && i < InputFileCount; ++i) {
            const AVFormatContext* ic = InputFiles[i].get();
            if (!ic)
                continue;
            for (unsigned s = 0; norm < 0 && s < ic->nb_streams; ++s) {
                const AVStream* st = ic->streams[s];
                if (!st->codecpar || st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
                    continue;
                norm = NormOfRate(RateCode(st->r_frame_rate.num, st->r_frame_rate.den));
            }
        }
        // The fallback is "film" or "ntsc" by name; any other text gives PAL.
        if (norm < 0)
            norm = AFallbackNorm == "film" ? NormFilm : AFallbackNorm == "ntsc" ? NormNtsc : NormPal;
        // The log names NTSC for the film norm too.
        Log(1, Format("Assuming %s for target.", norm == NormPal ? "PAL" : "NTSC"));
    }

    const TTargetPreset* preset = nullptr;
    for (const TTargetPreset& p : TargetPresets)
        if (p.Name == ATarget)
            preset = &p;
    if (!preset)
        throw FFMpegException("Unknown target type");

    // Film takes the NTSC size, pixel format and gop of 18, but its own rate of 24000/1001.
    const bool pal = norm == NormPal;
    if (preset->VideoCodec)
        SetVideoCodec(preset->VideoCodec);
    if (preset->AudioCodec)
        SetAudioCodec(preset->AudioCodec);
    SetOutputFormat(preset->Format);
    SetFrameSize(pal ? preset->SizePal : preset->SizeNtsc);
    if (const char* pixFmt = pal ? preset->PixFmtPal : preset->PixFmtNtsc)
        SetPixelFormat(pixFmt);
    SetFrameRate(NormRates[norm]);
    if (preset->WithGop)
        SetDefaultOption("gop", pal ? "15" : "18");
    for (const TGenericOption& o : preset->Generic)
        if (o.Name)
            SetDefaultOption(o.Name, o.Value);
    AudioSampleRate = preset->AudioSampleRate;
    if (preset->Channels == ChannelsStereo || (preset->Channels == ChannelsMonoToStereo && AudioChannels == 1))
        AudioChannels = 2;
    // Of the rows, only vcd sets a preload (0.44 s); the others leave MuxPreload as it is.
    if (preset->MuxPreload > 0)
        MuxPreload = preset->MuxPreload;
    // An aspect the job already has is kept.
    if (preset->DefaultAspect && FrameAspectRatio == 0.0f)
        SetAspectRatio(preset->DefaultAspect);
}

// For example, "pal-dvd" gives norm "pal" and target "dvd". A bare "dvd" gives norm "auto", which
// is detected from the rates, with NTSC as the fallback.
void TCustomFFmpegHlpr::SetTarget(const std::string& AValue)
{
    const std::string value = TrimControl(AValue);
    std::string norm = "auto";
    std::string target = value;
    for (const char* prefix : {"pal-", "ntsc-", "film-"}) {
        const std::string_view p(prefix);
        // A value shorter than the prefix compares unequal, so it is taken whole as the target.
        if (value.compare(0, p.size(), p) == 0) {
            norm = std::string(p.substr(0, p.size() - 1));
            target = value.substr(p.size());
            break;
        }
    }
    ApplyTargetPreset(target, norm, "ntsc");
}
