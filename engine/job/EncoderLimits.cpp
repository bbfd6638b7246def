// What the encoders and muxers take: values that a target's record gives or that come from the
// input, but that an encoder or muxer of FFmpeg refuses, are moved to the nearest value it takes.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/job/RunStages.h"

namespace runstage {
namespace {

// Encoders whose picture sides must be multiples of a step (0: the step of the picture format's
// chroma subsampling), and that hold at most so many macroblocks in a picture (0: no limit).
struct TPictureLimit {
    const char* Encoder;
    int WidthStep;
    int HeightStep;
    int MaxMacroblocks;
};
constexpr TPictureLimit PictureLimits[] = {
    {"rv10", 16, 16, 4095}, {"rv20", 16, 16, 0}, {"wmv1", 2, 1, 0},    {"wmv2", 2, 1, 0},
    {"h263p", 4, 4, 0},     {"libxvid", 2, 2, 0}, {"libx264", 0, 0, 0},
};

// The picture sizes of plain H.263.
constexpr int H263Sizes[][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};

// Sample rates a muxer takes for a codec, narrower than what the encoder lists (0 ends a list).
struct TMuxerRates {
    const char* Muxer;
    AVCodecID Codec;
    int Rates[4];
};
constexpr TMuxerRates MuxerRates[] = {
    {"swf", AV_CODEC_ID_MP3, {44100, 22050, 11025, 0}},
    {"flv", AV_CODEC_ID_MP3, {44100, 22050, 11025, 0}},
};

// Encoders that list no sample rates but refuse rates outside a range (0: no bound).
struct TSampleRateLimit {
    const char* Encoder;
    int MinRate;
    int MaxRate;
};
constexpr TSampleRateLimit SampleRateLimits[] = {{"wmav1", 0, 48000}, {"wmav2", 0, 48000}};

// Encoders that list no channel layouts but take no more than so many channels.
struct TChannelLimit {
    const char* Encoder;
    int MaxChannels;
};
constexpr TChannelLimit ChannelLimits[] = {{"wmav1", 2}, {"wmav2", 2}};

// Muxers whose clock holds no more than so many frames a second: SWF writes its rate in 8.8 fixed
// point, RealMedia in 16 bits, and ASF counts in milliseconds, so that faster frames share a time.
struct TMuxerFrameRate {
    const char* Muxer;
    AVRational MaxRate;
};
constexpr TMuxerFrameRate MuxerFrameRates[] = {
    {"swf", {65535, 256}}, {"rm", {65535, 1}}, {"asf", {1000, 1}}, {"asf_stream", {1000, 1}}};

// Encoders that list frame rates they take only at a low strictness: MPEG-1 video writes the
// unofficial economy rates (5, 10, 12 and 15 a second, at the end of its list) only with "strict" at
// -1 or below, and otherwise refuses to open. Above that strictness the rates here are its list.
struct TStrictRates {
    const char* Encoder;
    int LooseStrictness;  // at or below it, every listed rate is taken
    AVRational Rates[9];  // the rates taken above it; {0, 0} ends the list
};
constexpr TStrictRates StrictRates[] = {
    {"mpeg1video",
     FF_COMPLIANCE_UNOFFICIAL,
     {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}, {0, 0}}},
};

// Codecs whose time base holds no term above a bound: MPEG-4 writes its clock's resolution in 16 bits.
struct TTimeBaseLimit {
    AVCodecID Codec;
    int MaxTerm;
};
constexpr TTimeBaseLimit TimeBaseLimits[] = {{AV_CODEC_ID_MPEG4, 65535}};

// Muxers that refuse packets above a size; the video rate control is given a buffer that keeps
// each picture below it.
struct TPacketLimit {
    const char* Muxer;
    int MaxPacketBytes;
};
constexpr TPacketLimit PacketLimits[] = {{"rm", 65535}};

template <typename T, size_t N>
const T* FindByName(const T (&ATable)[N], const char* AName)
{
    for (const T& row : ATable)
        if (AName && std::strcmp(row.Encoder, AName) == 0)
            return &row;
    return nullptr;
}

// The multiple of AStep nearest to AValue (halves upwards), never below one step.
int RoundToStep(double AValue, int AStep)
{
    return std::max(AStep, static_cast<int>(std::floor(AValue / AStep + 0.5)) * AStep);
}

int Macroblocks(int AWidth, int AHeight) { return ((AWidth + 15) / 16) * ((AHeight + 15) / 16); }

// The size nearest to AWidth x AHeight with sides of the steps; within the macroblock limit, a
// smaller one of about the same shape.
void FitToSteps(int& AWidth, int& AHeight, int AWidthStep, int AHeightStep, int AMaxMacroblocks)
{
    const double w = AWidth, h = AHeight;
    int fw = RoundToStep(w, AWidthStep);
    int fh = RoundToStep(h, AHeightStep);
    if (AMaxMacroblocks > 0 && Macroblocks(fw, fh) > AMaxMacroblocks) {
        fw = RoundToStep(w * std::sqrt(AMaxMacroblocks * 256.0 / (w * h)), AWidthStep);
        fh = RoundToStep(h * fw / w, AHeightStep);
        while (fw > AWidthStep && Macroblocks(fw, fh) > AMaxMacroblocks) {
            fw -= AWidthStep;
            fh = RoundToStep(h * fw / w, AHeightStep);
        }
    }
    AWidth = fw;
    AHeight = fh;
}

// The H.263 size nearest to AWidth x AHeight.
void FitToH263(int& AWidth, int& AHeight)
{
    const int* best = H263Sizes[0];
    for (const auto& size : H263Sizes)
        if (std::abs(size[0] - AWidth) + std::abs(size[1] - AHeight) <
            std::abs(best[0] - AWidth) + std::abs(best[1] - AHeight))
            best = size;
    AWidth = best[0];
    AHeight = best[1];
}

// Whether AEncoder, with its picture format, takes a picture of AWidth x AHeight as it is; when
// not, the size it takes instead.
bool FitPictureSize(const AVCodec* ACodec, AVPixelFormat AFormat, int& AWidth, int& AHeight)
{
    const int width = AWidth, height = AHeight;
    if (ACodec->id == AV_CODEC_ID_H263 && std::strcmp(ACodec->name, "h263") == 0) {
        FitToH263(AWidth, AHeight);
    } else if (const TPictureLimit* limit = FindByName(PictureLimits, ACodec->name)) {
        int ws = limit->WidthStep, hs = limit->HeightStep;
        if (ws == 0 || hs == 0) {
            const AVPixFmtDescriptor* desc = AVUtilHlpr::av_pix_fmt_desc_get(AFormat);
            ws = desc ? 1 << desc->log2_chroma_w : 1;
            hs = desc ? 1 << desc->log2_chroma_h : 1;
        }
        if (AWidth % ws != 0 || AHeight % hs != 0 ||
            (limit->MaxMacroblocks > 0 && Macroblocks(AWidth, AHeight) > limit->MaxMacroblocks))
            FitToSteps(AWidth, AHeight, ws, hs, limit->MaxMacroblocks);
    }
    return AWidth == width && AHeight == height;
}

// The listed rate nearest to ARate (of two equally near, the higher); ARate when it is listed.
int NearestRate(int ARate, const int* ARates)
{
    int best = 0;
    for (const int* r = ARates; *r != 0; ++r) {
        if (*r == ARate)
            return ARate;
        const int d = std::abs(*r - ARate), bd = std::abs(best - ARate);
        if (best == 0 || d < bd || (d == bd && *r > best))
            best = *r;
    }
    return best != 0 ? best : ARate;
}

// The closest of a codec's listed frame rates; of equally close ones the first.
AVRational ClosestRate(AVRational AFps, const AVRational* ARates)
{
    AVRational best = {INT32_MAX, 1};
    AVRational chosen = ARates[0];
    for (const AVRational* r = ARates; r->den != 0; ++r) {
        AVRational diff = AVUtilHlpr::av_sub_q(AFps, *r);
        diff.num = std::abs(diff.num);
        if (av_cmp_q(diff, best) < 0) {
            best = diff;
            chosen = *r;
        }
    }
    return chosen;
}

// The frame rates the encoder takes at the job's strictness; null when it lists none.
const AVRational* TakenFrameRates(const TCustomFFmpegHlpr& AJob, const AVCodec* ACodec)
{
    const TStrictRates* strict = FindByName(StrictRates, ACodec->name);
    if (strict && AJob.Strictness > strict->LooseStrictness)
        return strict->Rates;
    return ACodec->supported_framerates;
}

std::string RateText(AVRational ARate) { return std::to_string(ARate.num) + "/" + std::to_string(ARate.den); }

// ARate := AChanged, with the info line that tells why, when they differ.
void ChangeFrameRate(TCustomFFmpegHlpr& AJob, AVRational& ARate, AVRational AChanged, const char* AWho)
{
    if (ARate.num == AChanged.num && ARate.den == AChanged.den)
        return;
    AJob.Log(1, Format("Frame rate %s changed to %s, which %s takes", RateText(ARate), RateText(AChanged), AWho));
    ARate = AChanged;
}

// The rates the output takes for this codec: the muxer's own list where it has one.
const int* RatesFor(const AVOutputFormat* AFormat, const AVCodec* ACodec)
{
    for (const TMuxerRates& row : MuxerRates)
        if (std::strcmp(AFormat->name, row.Muxer) == 0 && ACodec->id == row.Codec)
            return row.Rates;
    return ACodec->supported_samplerates;
}

// The rate nearest to ARate that the output takes for this codec.
int OutputRate(int ARate, const AVOutputFormat* AFormat, const AVCodec* ACodec)
{
    if (const int* rates = RatesFor(AFormat, ACodec))
        return NearestRate(ARate, rates);
    if (const TSampleRateLimit* limit = FindByName(SampleRateLimits, ACodec->name)) {
        if (limit->MaxRate > 0 && ARate > limit->MaxRate)
            return limit->MaxRate;
        if (ARate < limit->MinRate)
            return limit->MinRate;
    }
    return ARate;
}

// The listed layout to use for ALayout: one of the same channel count, else the one with the most
// channels below, else the one with the fewest above. Null when ALayout is listed.
const AVChannelLayout* NearestLayout(const AVChannelLayout& ALayout, const AVChannelLayout* AList)
{
    const AVChannelLayout* same = nullptr;
    const AVChannelLayout* below = nullptr;
    const AVChannelLayout* above = nullptr;
    const int n = ALayout.nb_channels;
    for (const AVChannelLayout* l = AList; l->nb_channels != 0; ++l) {
        if (AVUtilHlpr::av_channel_layout_compare(l, &ALayout) == 0)
            return nullptr;
        if (l->nb_channels == n && !same)
            same = l;
        else if (l->nb_channels < n && (!below || l->nb_channels > below->nb_channels))
            below = l;
        else if (l->nb_channels > n && (!above || l->nb_channels < above->nb_channels))
            above = l;
    }
    return same ? same : below ? below : above;
}

}  // namespace

void AdaptPictureSize(TCustomFFmpegHlpr& AJob, AVCodecContext* AEnc, const AVCodec* ACodec)
{
    if (!ACodec || AEnc->width <= 0 || AEnc->height <= 0 || AJob.FrameSizeTyped())
        return;
    int width = AEnc->width, height = AEnc->height;
    if (FitPictureSize(ACodec, AEnc->pix_fmt, width, height))
        return;
    const double aspect = AJob.FrameAspectRatio > 0.0f ? static_cast<double>(AJob.FrameAspectRatio)
                                                        : static_cast<double>(AEnc->width) / AEnc->height;
    AJob.Log(1, Format("Picture size %dx%d changed to %dx%d, which %s takes", AEnc->width, AEnc->height, width,
                       height, ACodec->name));
    AEnc->width = width;
    AEnc->height = height;
    AEnc->sample_aspect_ratio = AVUtilHlpr::av_d2q(aspect * height / width, 255);
}

AVRational AdaptFrameRate(TCustomFFmpegHlpr& AJob, AVRational AFps, const AVCodec* ACodec, const AVOutputFormat* AFormat)
{
    AVRational rate = AFps;
    if (const AVRational* rates = ACodec ? TakenFrameRates(AJob, ACodec) : nullptr)
        ChangeFrameRate(AJob, rate, ClosestRate(AFps, rates), ACodec->name);
    if (AJob.FrameRateTyped() || rate.num <= 0 || rate.den <= 0)
        return rate;
    for (const TMuxerFrameRate& row : MuxerFrameRates)
        if (AFormat && std::strcmp(AFormat->name, row.Muxer) == 0 && av_cmp_q(rate, row.MaxRate) > 0)
            ChangeFrameRate(AJob, rate, row.MaxRate, AFormat->name);
    for (const TTimeBaseLimit& row : TimeBaseLimits) {
        if (!ACodec || ACodec->id != row.Codec || (rate.num <= row.MaxTerm && rate.den <= row.MaxTerm))
            continue;
        // The nearest rate of small enough terms: the output's frames keep their spacing.
        AVRational reduced = rate;
        AVUtilHlpr::av_reduce(&reduced.num, &reduced.den, rate.num, rate.den, row.MaxTerm);
        ChangeFrameRate(AJob, rate, reduced, ACodec->name);
    }
    return rate;
}

void AdaptAudio(TCustomFFmpegHlpr& AJob, AVCodecContext* AEnc, const AVCodec* ACodec, const AVOutputFormat* AFormat)
{
    if (!ACodec)
        return;
    if (AEnc->sample_rate > 0 && !AJob.SampleRateTyped()) {
        const int rate = OutputRate(AEnc->sample_rate, AFormat, ACodec);
        if (rate != AEnc->sample_rate) {
            AJob.Log(1, Format("Sample rate %d Hz changed to %d Hz, which %s in %s takes", AEnc->sample_rate, rate,
                               ACodec->name, AFormat->name));
            AEnc->sample_rate = rate;
        }
    }
    if (AEnc->ch_layout.nb_channels <= 0 || AJob.ChannelsTyped())
        return;
    const int channels = AEnc->ch_layout.nb_channels;
    if (ACodec->ch_layouts) {
        if (const AVChannelLayout* layout = NearestLayout(AEnc->ch_layout, ACodec->ch_layouts)) {
            AVUtilHlpr::av_channel_layout_uninit(&AEnc->ch_layout);
            AVUtilHlpr::av_channel_layout_copy(&AEnc->ch_layout, layout);
        }
    } else if (const TChannelLimit* limit = FindByName(ChannelLimits, ACodec->name)) {
        if (channels > limit->MaxChannels) {
            AVUtilHlpr::av_channel_layout_uninit(&AEnc->ch_layout);
            AVUtilHlpr::av_channel_layout_default(&AEnc->ch_layout, limit->MaxChannels);
        }
    }
    if (AEnc->ch_layout.nb_channels != channels)
        AJob.Log(1, Format("Channels %d changed to %d, which %s takes", channels, AEnc->ch_layout.nb_channels,
                           ACodec->name));
}

void LimitPacketSize(TCustomFFmpegHlpr& AJob, AVCodecContext* AEnc, const AVOutputFormat* AFormat)
{
    for (const TPacketLimit& limit : PacketLimits) {
        if (std::strcmp(AFormat->name, limit.Muxer) != 0 || AEnc->rc_buffer_size > 0 || AEnc->rc_max_rate > 0)
            continue;
        // Three quarters of the limit, in bits: the rate control may overshoot its buffer a little.
        const int buffer = limit.MaxPacketBytes / 4 * 3 * 8;
        // The muxer bounds each packet, not a run of them: a rate that refills the whole buffer in
        // one picture time leaves the record's rate in charge of the average, and each picture may
        // take the whole buffer. A lower rate starves the buffer whenever pictures at the highest
        // quantiser still come out above the record's rate (large or fast pictures), and the
        // encoder then reports underflows at error level for every picture of the run.
        const double fps = AEnc->framerate.num > 0 && AEnc->framerate.den > 0 ? av_q2d(AEnc->framerate)
                           : AEnc->time_base.num > 0                           ? 1.0 / av_q2d(AEnc->time_base)
                                                                               : 25.0;
        AEnc->rc_buffer_size = buffer;
        AEnc->rc_max_rate = std::max<int64_t>(AEnc->bit_rate, static_cast<int64_t>(std::min(std::ceil(buffer * fps), double{INT32_MAX})));
        AJob.Log(1, Format("Video buffer set to %d bits at most %d bit/s, so that no packet exceeds the %d bytes "
                           "that %s takes",
                           buffer, static_cast<int>(AEnc->rc_max_rate), limit.MaxPacketBytes, AFormat->name));
    }
}

}  // namespace runstage
