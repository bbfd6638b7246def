// The job's input: a demuxer context made from the job's settings, opened and probed, seeked to
// the start offset; the input's stream parameters become the job's defaults for its outputs.
#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

#include "engine/Conversions.h"
#include "engine/FFmpegHlpr.h"
#include "engine/job/Picture.h"

namespace {

constexpr int InputAudioFlags = AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM;
constexpr int InputVideoFlags = AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM;

// 5.1 answers both "no demuxer recognises this" and "the demuxer cannot parse its header" with
// AVERROR_INVALIDDATA. The format probe alone tells them apart: nothing probed is the unknown
// format (the old -EILSEQ), a probed or forced format is the header (the old -EINVAL).
int OldOpenErrorCode(int AErrorCode, const std::string& APath, const AVInputFormat* AForced)
{
    if (AErrorCode != AVERROR_INVALIDDATA)
        return AErrorCode;
    if (AForced)
        return AVERROR(EINVAL);
    AVIOContext* pb = nullptr;
    if (AVFormatHlpr::avio_open(&pb, APath.c_str(), AVIO_FLAG_READ) < 0)
        return AVERROR(EINVAL);
    const AVInputFormat* probed = nullptr;
    const int score = AVFormatHlpr::av_probe_input_buffer2(pb, &probed, APath.c_str(), nullptr, 0, 0);
    AVFormatHlpr::avio_closep(&pb);
    // A score of 1 is a match of the file name's extension alone: the content was not recognised.
    return score <= 1 || !probed ? AVERROR(EILSEQ) : AVERROR(EINVAL);
}

// The extension from the last "." after the last "/", lower-cased.
std::string LowerExtension(const std::string& AFileName)
{
    const size_t slash = AFileName.find_last_of('/');
    const size_t dot = AFileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = AFileName.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Width x SAR / height as the job's 32-bit aspect ratio; 0 where it would divide by zero.
float DisplayAspect(int AWidth, int AHeight, AVRational ASar)
{
    if (AWidth == 0 || AHeight == 0 || ASar.den == 0)
        return 0.0f;
    return static_cast<float>(av_q2d(ASar) * AWidth / AHeight);
}

// The pictures' sample aspect as players take it: the container's where it tells one (a MOV track
// header does, a ProRes picture does not), else the decoder's; one that neither tells is square.
AVRational SampleAspect(const AVStream* AStream, const AVCodecContext* ADecoder)
{
    const AVRational own = AStream->sample_aspect_ratio;
    if (own.num > 0 && own.den > 0)
        return own;
    const AVRational coded = ADecoder->sample_aspect_ratio;
    if (coded.num > 0 && coded.den > 0)
        return coded;
    return AVRational{1, 1};
}

// What the outputs take from a video stream: the picture as it is shown, turned upright by its
// display matrix, with its display aspect.
struct TShownPicture {
    int Width;
    int Height;
    float Aspect;
};

// Whether AGuess is AStream's time-base clock itself, above 1000 ticks a second: no rate of pictures.
bool IsClockRate(const AVStream* AStream, AVRational AGuess)
{
    const AVRational tick = AStream->time_base;
    return AGuess.den > 0 && tick.num > 0 && AGuess.num > 1000LL * AGuess.den &&
           static_cast<int64_t>(AGuess.num) * tick.num == static_cast<int64_t>(tick.den) * AGuess.den;
}

// The library's guess of a stream's real rate, except where that guess is the time base's own clock
// above 1000 ticks a second: a slow-motion phone clip (120 or 240 pictures a second stamped a tick or
// more off their grid in 1/90000) makes every tick look like a picture of its own, even past the
// guess's plausibility rule, and a rate of 90000 would make every output repeat each picture hundreds
// of times. Its pictures then come at their average rate.
AVRational GuessedFrameRate(AVFormatContext* AContext, AVStream* AStream)
{
    const AVRational guess = AVFormatHlpr::av_guess_frame_rate(AContext, AStream, nullptr);
    const AVRational average = AStream->avg_frame_rate;
    if (IsClockRate(AStream, guess) && average.num > 0 && average.den > 0)
        return average;
    return guess;
}

TShownPicture ShownPicture(const AVStream* AStream, const AVCodecContext* ADecoder)
{
    const picture::TOrientation orientation = picture::StreamOrientation(AStream);
    int width = ADecoder->width, height = ADecoder->height;
    picture::DisplayedSize(orientation, width, height);
    const AVRational sar = picture::DisplayedSampleAspect(orientation, SampleAspect(AStream, ADecoder));
    return {width, height, DisplayAspect(width, height, sar)};
}

void DictSet(AVDictionary** ADict, const char* AKey, const std::string& AValue)
{
    AVUtilHlpr::av_dict_set(ADict, AKey, AValue.c_str(), 0);
}

}  // namespace

int64_t TCustomFFmpegHlpr::FindFileSize(const std::string& AFileName)
{
    if (AFileName.empty())
        return -1;
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(AFileName, ec);
    struct stat st {};
    if (ec || ::stat(full.c_str(), &st) != 0)
        return -1;
    // A device such as /dev/null reads as 0 bytes; only a regular file has a size here, so
    // nothing else is ever taken for an empty output.
    if (!S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t TCustomFFmpegHlpr::InputFileSize(int AIndex) const
{
    if (AIndex < 0 || AIndex >= InputFileCount || !InputFiles[AIndex])
        return -1;
    const AVFormatContext* ic = InputFiles[AIndex].get();
    if (ic->pb) {
        const int64_t size = AVFormatHlpr::avio_size(ic->pb);
        if (size >= 0)
            return size;
    }
    return ic->url ? FindFileSize(ic->url) : -1;
}

std::vector<std::pair<std::string, std::string>> TCustomFFmpegHlpr::SetOptionValues(void* ASource,
                                                                                    int AFlags) const
{
    std::vector<std::pair<std::string, std::string>> values;
    if (!ASource)
        return values;
    for (const char* name : SetOptionNames) {
        const AVOption* opt = AVUtilHlpr::av_opt_find(ASource, name, nullptr, 0, 0);
        if (!opt)
            continue;
        int flags = opt->flags;
        // "b", "maxrate" and "minrate" became audio options too in 5.1; they keep their old
        // video-only meaning, so an audio stream never takes the video bit rate.
        const std::string_view n(name);
        if (n == "b" || n == "maxrate" || n == "minrate")
            flags &= ~AV_OPT_FLAG_AUDIO_PARAM;
        if ((flags & AFlags) != AFlags)
            continue;
        uint8_t* value = nullptr;
        if (AVUtilHlpr::av_opt_get(ASource, name, 0, &value) >= 0 && value)
            values.emplace_back(name, reinterpret_cast<const char*>(value));
        AVUtilHlpr::av_free(value);
    }
    return values;
}

void TCustomFFmpegHlpr::CopySetOptions(void* ASource, void* ATarget, int AFlags) const
{
    for (const auto& [name, value] : SetOptionValues(ASource, AFlags))
        AVUtilHlpr::av_opt_set(ATarget, name.c_str(), value.c_str(), 0);
}

AVDictionary* TCustomFFmpegHlpr::InputParameters() const
{
    // What the 2008 AVFormatParameters carried: only raw demuxers and capture devices read them,
    // and 5.1 takes them as demuxer options.
    const int64_t width = int64_t{FrameWidth} + PadLeft + PadRight;
    const int64_t height = int64_t{FrameHeight} + PadTop + PadBottom;
    if (!picture::FitsPictureFields(width, height))
        picture::RaiseInvalidSize(width, height);
    AVDictionary* dict = NewDemuxerOptions();
    if (AudioSampleRate > 0)
        DictSet(&dict, "sample_rate", std::to_string(AudioSampleRate));
    if (AudioChannels > 0)
        DictSet(&dict, "channels", std::to_string(AudioChannels));
    if (FrameRate.num > 0 && FrameRate.den > 0)
        DictSet(&dict, "framerate", std::to_string(FrameRate.num) + "/" + std::to_string(FrameRate.den));
    if (FrameWidth > 0 && FrameHeight > 0)
        DictSet(&dict, "video_size", std::to_string(width) + "x" + std::to_string(height));
    if (PixelFormat >= 0)
        if (const char* name = AVUtilHlpr::av_get_pix_fmt_name(static_cast<AVPixelFormat>(PixelFormat)))
            DictSet(&dict, "pixel_format", name);
    if (VideoChannel != 0)
        DictSet(&dict, "channel", std::to_string(VideoChannel));
    if (!VideoStandard.empty())
        DictSet(&dict, "standard", VideoStandard);
    // Input looping moved into the image2 demuxer.
    if (LoopInput != 0)
        DictSet(&dict, "loop", "1");
    return dict;
}

bool TCustomFFmpegHlpr::ForceInputDecoders(AVFormatContext* AContext)
{
    AVCodecID video = AV_CODEC_ID_NONE;
    AVCodecID audio = AV_CODEC_ID_NONE;
    AVCodecID subtitle = AV_CODEC_ID_NONE;
    if (!FindCodec(VideoCodecName, AVMEDIA_TYPE_VIDEO, false, video) ||
        !FindCodec(AudioCodecName, AVMEDIA_TYPE_AUDIO, false, audio) ||
        !FindCodec(SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, false, subtitle))
        return false;
    // Several decoders share one id, so the named decoder itself is handed over as well.
    if (!VideoCodecName.empty())
        AContext->video_codec = AVCodecHlpr::avcodec_find_decoder_by_name(VideoCodecName.c_str());
    if (!AudioCodecName.empty())
        AContext->audio_codec = AVCodecHlpr::avcodec_find_decoder_by_name(AudioCodecName.c_str());
    if (!SubtitleCodecName.empty())
        AContext->subtitle_codec = AVCodecHlpr::avcodec_find_decoder_by_name(SubtitleCodecName.c_str());
    if (PgmyuvCompatibility) {
        video = AV_CODEC_ID_PGMYUV;
        AContext->video_codec = AVCodecHlpr::avcodec_find_decoder(AV_CODEC_ID_PGMYUV);
    }
    AContext->video_codec_id = video;
    AContext->audio_codec_id = audio;
    AContext->subtitle_codec_id = subtitle;
    return true;
}

TCodecContextPtr TCustomFFmpegHlpr::NewInputDecoder(const AVStream* AStream, const TInputStreamSetup& ASetup,
                                                    const AVCodec* ACodec) const
{
    TCodecContextPtr dec(AVCodecHlpr::avcodec_alloc_context3(ACodec));
    if (!dec || AVCodecHlpr::avcodec_parameters_to_context(dec.get(), AStream->codecpar) < 0)
        return {};
    dec->pkt_timebase = AStream->time_base;
    dec->thread_count = ThreadCount;
    for (const auto& [name, value] : ASetup.Options)
        AVUtilHlpr::av_opt_set(dec.get(), name.c_str(), value.c_str(), 0);
    if (ASetup.Yuv420pFallback && dec->pix_fmt == AV_PIX_FMT_NONE)
        dec->pix_fmt = AV_PIX_FMT_YUV420P;
    return dec;
}

void TCustomFFmpegHlpr::MakeInputDecoders()
{
    for (int f = 0; f < InputFileCount; ++f) {
        AVFormatContext* ic = InputFiles[f].get();
        if (!ic)
            continue;
        auto& setups = InputStreamSetups[f];
        for (size_t s = 0; s < setups.size() && s < ic->nb_streams; ++s) {
            if (setups[s].Decoder)
                continue;
            setups[s].Decoder = NewInputDecoder(ic->streams[s], setups[s], setups[s].Codec);
            if (!setups[s].Decoder)
                throw FFMpegException(FileErrorText(ic->url ? ic->url : "", AVERROR(ENOMEM)));
        }
    }
}

// An attached picture is a still that goes with the file, shown by players beside the sound or in
// place of a film's pictures, not a video of it: its one picture would make a video stream that ends
// at once while the sound plays on, its 90 kHz clock is no frame rate, containers take such a stream
// only as cover art, and in a film with a cover it would give the film's pictures its own size.
AVMediaType TCustomFFmpegHlpr::InputMediaType(const AVStream* AStream)
{
    if (AStream->disposition & AV_DISPOSITION_ATTACHED_PIC)
        return AVMEDIA_TYPE_ATTACHMENT;
    return AStream->codecpar->codec_type;
}

void TCustomFFmpegHlpr::AdoptInputStream(AVFormatContext* AContext, AVStream* AStream, TInputStreamSetup& ASetup,
                                         const std::string& AFileName)
{
    const AVCodecParameters* par = AStream->codecpar;
    const AVCodec* codec = nullptr;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO)
        codec = AContext->video_codec;
    else if (par->codec_type == AVMEDIA_TYPE_AUDIO)
        codec = AContext->audio_codec;
    else if (par->codec_type == AVMEDIA_TYPE_SUBTITLE)
        codec = AContext->subtitle_codec;
    if (!codec || codec->id != par->codec_id)
        codec = AVCodecHlpr::avcodec_find_decoder(par->codec_id);
    ASetup.Codec = codec;
    // The decoder gets the generic options as they stand now, before the output's lines.
    auto optionsOf = [this](TCodecOptionHolder& AHolder, int AFlags) {
        return SetOptionNames.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                      : SetOptionValues(AHolder.get(), AFlags);
    };
    if (par->codec_type == AVMEDIA_TYPE_AUDIO)
        ASetup.Options = optionsOf(AVCodecOpts[AVMEDIA_TYPE_AUDIO], InputAudioFlags);
    else if (par->codec_type == AVMEDIA_TYPE_VIDEO)
        ASetup.Options = optionsOf(AVCodecOpts[AVMEDIA_TYPE_VIDEO], InputVideoFlags);
    ASetup.Yuv420pFallback = par->codec_type == AVMEDIA_TYPE_VIDEO && LowerExtension(AFileName).starts_with(".rmvb");

    // The stream's figures as its decoder will give them: a context without a codec takes the
    // same parameters and options, and costs no codec state while the job waits in the queue.
    const TCodecContextPtr view = NewInputDecoder(AStream, ASetup, nullptr);
    const AVCodecContext* dec = view.get();
    if (!dec)
        throw FFMpegException(FileErrorText(AFileName, AVERROR(ENOMEM)));

    switch (InputMediaType(AStream)) {
    case AVMEDIA_TYPE_AUDIO:
        AudioChannels = dec->ch_layout.nb_channels;
        AudioSampleRate = dec->sample_rate;
        if (AudioDisable)
            AStream->discard = AVDISCARD_ALL;
        break;
    case AVMEDIA_TYPE_VIDEO: {
        const TShownPicture shown = ShownPicture(AStream, dec);
        FrameWidth = shown.Width;
        FrameHeight = shown.Height;
        FrameAspectRatio = shown.Aspect;
        PixelFormat = dec->pix_fmt;
        // 5.1 has neither CODEC_FLAG_EMU_EDGE nor FF_DEBUG_MV: lowres and the motion-estimation
        // threshold need nothing more here.
        // The stream's real rate is the demuxer's guess from the first timestamps: pictures stamped a
        // few milliseconds off their grid in a fine time base (as phones write them) make it the
        // time base itself, 90000 pictures a second. The library's own guess takes the average
        // rate where the real one is implausible, and the codec's where that tells better.
        FrameRate = GuessedFrameRate(AContext, AStream);
        ASetup.RateEmu = RateEmulation;
        if (VideoDisable)
            AStream->discard = AVDISCARD_ALL;
        else if (VideoDiscard)
            AStream->discard = static_cast<AVDiscard>(VideoDiscard);
        break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
        if (SubtitleDisable)
            AStream->discard = AVDISCARD_ALL;
        break;
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
    case AVMEDIA_TYPE_UNKNOWN:
        break;
    default:
        throw FFMpegException("invalid codec_type");
    }
}

namespace {

// Whether the demuxer hands out the packets of stream AIndex: the stream is not discarded, nor is
// every programme it belongs to (a recording of a whole broadcast multiplex, cut to one programme).
bool IsRead(const AVFormatContext* AInput, unsigned AIndex)
{
    if (AInput->streams[AIndex]->discard >= AVDISCARD_ALL)
        return false;
    bool inAProgramme = false;
    for (unsigned p = 0; p < AInput->nb_programs; ++p) {
        const AVProgram* programme = AInput->programs[p];
        const unsigned *first = programme->stream_index, *end = first + programme->nb_stream_indexes;
        if (std::find(first, end, AIndex) == end)
            continue;
        if (programme->discard < AVDISCARD_ALL)
            return true;
        inAProgramme = true;
    }
    return !inAProgramme;
}

// The video stream whose pictures a cut takes, the first one the demuxer reads; -1 when none is.
int CutPictureStream(const AVFormatContext* AInput)
{
    for (unsigned i = 0; i < AInput->nb_streams; ++i)
        if (TCustomFFmpegHlpr::InputMediaType(AInput->streams[i]) == AVMEDIA_TYPE_VIDEO && IsRead(AInput, i))
            return static_cast<int>(i);
    return -1;
}

// What reading on from a landing tells of it. Good: a key frame of the cut's picture stream at or
// before the cut comes before any of that stream's packets past the cut (a key frame without a time
// counts as at the cut), and every stream's decoding times run forward over the first packets. A
// seek into a program stream lands inside a picture and a sound frame: each rest comes out as a
// packet of its own with the times of the frame after it, whose decoding time is then guessed ahead
// of the frames that follow; the run would take that step back for a discontinuity and move the
// file's clock by a frame or two.
class TLandingCheck {
public:
    enum TVerdict { Reading, Good, Bad };

    TLandingCheck(const AVFormatContext* AInput, int AStream, int64_t ATarget)
        : FStream(AStream), FTimeBase(AInput->streams[AStream]->time_base), FTarget(ATarget),
          FLastDts(AInput->nb_streams, AV_NOPTS_VALUE)
    {
    }

    TVerdict Take(const AVPacket& APacket)
    {
        if (!InOrder(APacket))
            return Bad;
        if (APacket.stream_index != FStream)
            return Reading;
        ++FPictures;
        const int64_t time = APacket.pts != AV_NOPTS_VALUE ? APacket.pts : APacket.dts;
        if (!FKeyFrame && time != AV_NOPTS_VALUE &&
            AVUtilHlpr::av_rescale_q(time, FTimeBase, AVRational{1, AV_TIME_BASE}) > FTarget)
            return Bad;
        FKeyFrame = FKeyFrame || (APacket.flags & AV_PKT_FLAG_KEY);
        return FKeyFrame && FPictures >= OrderedPictures ? Good : Reading;
    }

    TVerdict AtEnd() const { return FKeyFrame ? Good : Bad; }

private:
    // The packets of the cut's picture stream over which every stream's order is watched: those a
    // landing cuts through and the few after them that take their times, with room to spare.
    static constexpr int OrderedPictures = 16;

    bool InOrder(const AVPacket& APacket)
    {
        const size_t s = static_cast<size_t>(APacket.stream_index);
        if (s >= FLastDts.size() || APacket.dts == AV_NOPTS_VALUE)
            return true;  // a stream the demuxer found while reading is not watched
        const bool forward = FLastDts[s] == AV_NOPTS_VALUE || APacket.dts >= FLastDts[s];
        FLastDts[s] = APacket.dts;
        return forward;
    }

    int FStream;
    AVRational FTimeBase;
    int64_t FTarget;
    std::vector<int64_t> FLastDts;
    int FPictures = 0;
    bool FKeyFrame = false;
};

// Reads on from where AInput stands until TLandingCheck tells whether the landing is good.
bool LandsWell(AVFormatContext* AInput, int AStream, int64_t ATarget)
{
    TPacketPtr pkt = NewPacket();
    if (!pkt)
        return true;  // nothing to read with: the landing stays as the seek found it
    TLandingCheck check(AInput, AStream, ATarget);
    while (AVFormatHlpr::av_read_frame(AInput, pkt.get()) >= 0) {
        const TLandingCheck::TVerdict verdict = check.Take(*pkt);
        AVCodecHlpr::av_packet_unref(pkt.get());
        if (verdict != TLandingCheck::Reading)
            return verdict == TLandingCheck::Good;
    }
    return check.AtEnd() == TLandingCheck::Good;
}

// A landing at the file's first packet, before every stream's first timestamp.
constexpr int64_t FileStart = AV_NOPTS_VALUE;

// Seeks to the last seek point at or before ALanding (microseconds), or to FileStart. A format whose
// timestamps may jump (MPEG-TS, MPEG-PS) gets there by bytes: a seek to its start time would land
// after a reordered stream's first key frame, whose decoding time comes before that time. A format
// with an index lands on its first key frame at its start time. A negative result where the seek
// failed.
int SeekTo(AVFormatContext* AInput, int64_t ALanding)
{
    const int flags = AInput->iformat->flags;
    if (ALanding == FileStart && (flags & AVFMT_TS_DISCONT) && !(flags & AVFMT_NO_BYTE_SEEK))
        return AVFormatHlpr::av_seek_frame(AInput, -1, 0, AVSEEK_FLAG_BYTE);
    if (ALanding == FileStart)
        ALanding = AInput->start_time != AV_NOPTS_VALUE ? AInput->start_time : 0;
    return AVFormatHlpr::av_seek_frame(AInput, -1, ALanding, AVSEEK_FLAG_BACKWARD);
}

// Where to seek for a cut at ATarget so that reading starts at or before the key frame that the
// picture at ATarget comes from: the cut itself where the seek lands so (an index gives key frames),
// else a point stepped back further each time, down to the file's start.
int64_t CutLanding(AVFormatContext* AInput, int AStream, int64_t ATarget)
{
    const int64_t known = AInput->start_time;
    const int64_t start = known != AV_NOPTS_VALUE ? known : std::min<int64_t>(ATarget, 0);
    int64_t landing = ATarget, step = 500000;
    for (int64_t at = ATarget; SeekTo(AInput, at) >= 0; step = SaturatingAdd(step, step)) {
        landing = at;
        if (at == FileStart || LandsWell(AInput, AStream, ATarget))
            break;
        at = SaturatingSub(ATarget, step);
        if (at <= start)
            at = FileStart;
    }
    return landing;
}

// The rate of pictures AStream's times show, snapped to the nearest rate of the video standards within 1 %;
// {0, 1} when they show none. Read in decoding order, the latest of them may still lack pictures
// that come after them, so only the earlier half is taken, and a line fitted through it evens out
// a clock that jitters.
AVRational RateOfTimes(const AVStream* AStream, std::vector<int64_t>& ATimes)
{
    std::sort(ATimes.begin(), ATimes.end());
    const size_t n = ATimes.size() / 2;
    if (n < 8)
        return {0, 1};
    double sumX = 0, sumY = 0, sumXY = 0, sumXX = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i), y = static_cast<double>(ATimes[i] - ATimes[0]);
        sumX += x;
        sumY += y;
        sumXY += x * y;
        sumXX += x * x;
    }
    const double count = static_cast<double>(n);
    const double spacing = (count * sumXY - sumX * sumY) / (count * sumXX - sumX * sumX) * av_q2d(AStream->time_base);
    if (!(spacing > 0))
        return {0, 1};
    static constexpr AVRational Standard[] = {{24000, 1001}, {24, 1},      {25, 1}, {30000, 1001}, {30, 1},
                                              {50, 1},       {60000, 1001}, {60, 1}, {120, 1},      {240, 1}};
    const double rate = 1.0 / spacing;
    const auto error = [rate](AVRational AStandard) { return std::fabs(rate / av_q2d(AStandard) - 1.0); };
    const AVRational nearest = *std::min_element(std::begin(Standard), std::end(Standard),
                                                 [&](AVRational A, AVRational B) { return error(A) < error(B); });
    return error(nearest) < 0.01 ? nearest : AVUtilHlpr::av_d2q(rate, 1001000);
}

// A video stream whose rate guess is its clock and whose average rate is unknown (an MPEG-TS
// stamped off its grid by a jittering clock gives neither) would come at 90000 pictures a second:
// its average rate is measured from its first pictures, read from the start, and the reading goes
// back to the start.
void MeasureClockRates(AVFormatContext* AInput)
{
    constexpr size_t Pictures = 200;
    constexpr int MaxPackets = 4000;
    std::vector<bool> measured(AInput->nb_streams);
    std::vector<std::vector<int64_t>> times(AInput->nb_streams);
    size_t waiting = 0;
    for (unsigned i = 0; i < AInput->nb_streams; ++i) {
        AVStream* st = AInput->streams[i];
        measured[i] = TCustomFFmpegHlpr::InputMediaType(st) == AVMEDIA_TYPE_VIDEO && st->avg_frame_rate.num <= 0 &&
                      IsClockRate(st, AVFormatHlpr::av_guess_frame_rate(AInput, st, nullptr));
        waiting += measured[i] ? 1 : 0;
    }
    if (waiting == 0)
        return;
    TPacketPtr pkt = NewPacket();
    for (int n = 0; pkt && waiting > 0 && n < MaxPackets && AVFormatHlpr::av_read_frame(AInput, pkt.get()) >= 0; ++n) {
        const auto index = static_cast<size_t>(pkt->stream_index);
        const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (index < times.size() && measured[index] && times[index].size() < Pictures && ts != AV_NOPTS_VALUE) {
            times[index].push_back(ts);
            if (times[index].size() == Pictures)
                --waiting;
        }
        AVCodecHlpr::av_packet_unref(pkt.get());
    }
    for (unsigned i = 0; i < AInput->nb_streams; ++i)
        if (measured[i])
            AInput->streams[i]->avg_frame_rate = RateOfTimes(AInput->streams[i], times[i]);
    SeekTo(AInput, FileStart);
}

}  // namespace

// A format that seeks by timestamps without an index (MPEG-TS, MPEG-PS) lands on any packet near
// the cut, past the key frame its pictures come from: with key frames seconds apart no picture of
// the cut could be decoded. A format that seeks by decoding timestamps may land after the key frame
// too, where pictures are reordered. So the landing is checked by reading on from it (TLandingCheck)
// and stepped back where it is no good; what decodes before the cut is left out by the output
// window, sound to the sample. A landing on a key frame at or before the cut, as an index gives it,
// costs one short read.
void TCustomFFmpegHlpr::SeekForCut(AVFormatContext* AInput, int64_t ATarget)
{
    const int video = CutPictureStream(AInput);
    SeekTo(AInput, video >= 0 ? CutLanding(AInput, video, ATarget) : ATarget);
}

bool TCustomFFmpegHlpr::OpenInputFile(const std::string& AFileName)
{
    const TInputOpenUsedUp usedUp(*this);
    if (InputFileCount >= MAX_FILES)
        throw FFMpegException("Too many input files");
    const std::string path = FFmpegPath(AFileName);

    TInputContextPtr prepared(AVFormatHlpr::avformat_alloc_context());
    if (!prepared) {
        LastErrMsg = FileErrorText(AFileName, AVERROR(ENOMEM));
        return false;
    }
    // Set before opening, so the byte stream the demuxer opens inherits it and a Stop reaches
    // a read that blocks.
    prepared->interrupt_callback = {&TCustomFFmpegHlpr::StopInterruptCallback, this};
    if (!ForceInputDecoders(prepared.get()))
        return false;
    // Generic demuxer options set among the job's option lines.
    CopySetOptions(AVFormatOpts, prepared.get(), AV_OPT_FLAG_DECODING_PARAM);

    AVDictionary* params = InputParameters();
    AVFormatContext* ic = prepared.release();
    const int err = AVFormatHlpr::avformat_open_input(&ic, path.c_str(), ForcedInputFormat, &params);
    AVUtilHlpr::av_dict_free(&params);
    if (err < 0) {
        // avformat_open_input has freed the context.
        LastErrMsg = FileErrorText(AFileName, OldOpenErrorCode(err, path, ForcedInputFormat));
        return false;
    }
    TInputContextPtr input(ic);

    if (ProgramId != 0)
        for (unsigned i = 0; i < ic->nb_programs; ++i)
            if (ic->programs[i]->id != ProgramId)
                ic->programs[i]->discard = AVDISCARD_ALL;

    int probe;
    {
        const TCodecLockGuard lock(CodecLock);
        probe = AVFormatHlpr::avformat_find_stream_info(ic, nullptr);
    }
    if (probe < 0 && Verbosity >= 0) {
        LastErrMsg = Format("%s: could not find codec parameters", AFileName);
        return false;
    }

    MeasureClockRates(ic);
    int64_t timestamp = StartTime;
    if (ic->start_time != AV_NOPTS_VALUE)
        timestamp = SaturatingAdd(timestamp, ic->start_time);
    const bool cut = StartTime != 0;
    if (cut)
        SeekForCut(ic, timestamp);

    std::vector<TInputStreamSetup> setups(ic->nb_streams);
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        AdoptInputStream(ic, ic->streams[i], setups[i], AFileName);

    if (ic->duration != AV_NOPTS_VALUE) {
        const int64_t ms = ic->duration / 1000;
        // A bogus duration must not wrap the 32-bit total into a negative length.
        if (ms > TotalDuration)
            TotalDuration = static_cast<int>(std::min<int64_t>(ms, INT32_MAX));
    }

    const int index = InputFileCount;
    InputFiles[index] = std::move(input);
    InputTimestampOffsets[index] = CopyTimestamps ? InputTimestampOffset : SaturatingSub(InputTimestampOffset, timestamp);
    if (cut)
        CutStart = SaturatingAdd(timestamp, InputTimestampOffsets[index]);
    InputStreamSetups[index] = std::move(setups);
    if (Verbosity >= 0)
        AVFormatHlpr::av_dump_format(InputFiles[index].get(), index, AFileName.c_str(), 0);
    InputFileCount = index + 1;
    return true;
}
