// Packet decoding: keeps each input stream's clock, decodes the packets that an encoding output
// needs (every frame a packet gives, and at the end of input every frame the decoder still holds),
// turns decoded sound into interleaved 16-bit blocks, paces rate-emulated inputs, and hands the
// results on: sound, pictures and subtitles to the output routines, the original packet, re-timed,
// to every stream copy.
#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/job/RunStages.h"

namespace {

constexpr AVRational MicroSeconds = {1, AV_TIME_BASE};
constexpr int MinAudioDecodeBuffer = 192000;

// The length of a packet in microseconds: its own duration when it has one, else one audio frame
// or one video frame of the stream; 0 when nothing tells.
int64_t PacketDurationUs(const TInputStreamInfo& AStream, const AVPacket* APacket)
{
    const AVStream* st = AStream.Stream;
    if (APacket->duration > 0)
        return AVUtilHlpr::av_rescale_q(APacket->duration, st->time_base, MicroSeconds);
    const AVCodecContext* dec = AStream.Decoder.get();
    if (dec->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (dec->frame_size > 0 && dec->sample_rate > 0)
            return 1000000LL * dec->frame_size / dec->sample_rate;
        return 0;
    }
    if (dec->codec_type == AVMEDIA_TYPE_VIDEO) {
        const AVRational d = runstage::FrameDuration(st, dec);
        return d.num > 0 ? AVUtilHlpr::av_rescale_q(1, d, MicroSeconds) : 0;
    }
    return 0;
}

// The length of a decoded picture in microseconds.
int64_t PictureDurationUs(const TInputStreamInfo& AStream, const AVFrame* AFrame)
{
    if (AFrame->pkt_duration > 0)
        return AVUtilHlpr::av_rescale_q(AFrame->pkt_duration, AStream.Stream->time_base, MicroSeconds);
    const AVRational d = runstage::FrameDuration(AStream.Stream, AStream.Decoder.get());
    return d.num > 0 ? AVUtilHlpr::av_rescale_q(1, d, MicroSeconds) : 0;
}

// Scales 16-bit samples by AVolume / 256, saturating. The product takes 64 bits: a loud volume
// times a loud sample passes 32 bits and would come back with its sign turned over.
void ApplyVolume(uint8_t* ABlock, int ASize, int AVolume)
{
    auto* s = reinterpret_cast<int16_t*>(ABlock);
    for (int i = 0; i < ASize / 2; ++i) {
        const int64_t v = (static_cast<int64_t>(s[i]) * AVolume + 128) >> 8;
        s[i] = static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
    }
}

bool SameLayout(const AVChannelLayout& A, const AVChannelLayout& B)
{
    return AVUtilHlpr::av_channel_layout_compare(&A, &B) == 0;
}

}  // namespace

// ---- pieces of ProcessPacket (file-local, with the job's fields) ----

namespace runstage {

TOutputWindow OutputWindow(const TCustomFFmpegHlpr& AJob)
{
    TOutputWindow w{INT64_MIN, INT64_MAX};
    if (AJob.StartTime != 0)
        w.Start = AJob.StartTime;
    else if (AJob.CutStart != AV_NOPTS_VALUE)
        w.Start = AJob.CutStart;
    if (AJob.RecordingTime > 0) {
        const int64_t base = w.Start == INT64_MIN ? 0 : w.Start;
        w.End = base > 0 && AJob.RecordingTime > INT64_MAX - base ? INT64_MAX : base + AJob.RecordingTime;
    }
    return w;
}

namespace {

// The part of a decoded sound block inside the output window, to the sample: a seek lands on a
// key frame before the cut, and the recording time ends inside a block. ABlock and ASize shrink
// and the stream's Pts moves to the first sample kept; false when nothing of the block is inside.
bool TrimToWindow(const TOutputWindow& AWindow, TInputStreamInfo& AInput, const uint8_t*& ABlock, int& ASize)
{
    const int frameBytes = 2 * AInput.Channels, rate = AInput.SampleRate;
    if (frameBytes <= 0 || rate <= 0)
        return true;
    int64_t samples = ASize / frameBytes;
    if (AInput.Pts < AWindow.Start) {
        const int64_t skip = AVUtilHlpr::av_rescale(AWindow.Start - AInput.Pts, rate, AV_TIME_BASE);
        if (skip >= samples)
            return false;
        ABlock += skip * frameBytes;
        samples -= skip;
        AInput.Pts += AVUtilHlpr::av_rescale(skip, AV_TIME_BASE, rate);
    }
    if (AWindow.End != INT64_MAX) {
        if (AInput.Pts >= AWindow.End)
            return false;
        samples = std::min(samples, AVUtilHlpr::av_rescale(AWindow.End - AInput.Pts, rate, AV_TIME_BASE));
        if (samples <= 0)
            return false;
    }
    ASize = static_cast<int>(samples * frameBytes);
    return true;
}

// Grows the job's decoded-sound buffer to at least ASize bytes (never below 192000); false when
// there is no memory.
bool GrowAudioDecodeBuffer(TCustomFFmpegHlpr& AJob, size_t ASize)
{
    const size_t need = std::max<size_t>(ASize, MinAudioDecodeBuffer);
    if (AJob.AudioDecodeBuffer && static_cast<size_t>(AJob.AudioDecodeBufferSize) >= need)
        return true;
    if (need > static_cast<size_t>(INT32_MAX))
        return false;
    unsigned size = static_cast<unsigned>(AJob.AudioDecodeBufferSize);
    void* grown = AVUtilHlpr::av_fast_realloc(AJob.AudioDecodeBuffer.get(), &size, need);
    if (!grown)
        return false;  // the old block stays the job's
    if (grown != AJob.AudioDecodeBuffer.get()) {
        (void)AJob.AudioDecodeBuffer.release();  // already moved by the reallocation
        AJob.AudioDecodeBuffer.reset(static_cast<uint8_t*>(grown));
    }
    AJob.AudioDecodeBufferSize = static_cast<int>(size);
    return true;
}

// Decoded sound as interleaved signed 16-bit at the decoder's own rate and channels, in the job's
// AudioDecodeBuffer. Returns its size in bytes (0 when nothing came out), -1 on failure.
int ToS16(TCustomFFmpegHlpr& AJob, TInputStreamInfo& AStream, const AVFrame* AFrame)
{
    const int channels = AFrame->ch_layout.nb_channels;
    if (channels <= 0 || AFrame->sample_rate <= 0 || AFrame->nb_samples <= 0)
        return 0;
    AStream.Channels = channels;
    AStream.SampleRate = AFrame->sample_rate;
    if (AFrame->format == AV_SAMPLE_FMT_S16) {
        const int size = AFrame->nb_samples * channels * 2;
        if (!GrowAudioDecodeBuffer(AJob, static_cast<size_t>(size)))
            return -1;
        std::copy_n(AFrame->data[0], size, AJob.AudioDecodeBuffer.get());
        return size;
    }
    if (!AStream.ToS16 || AStream.ToS16Format != AFrame->format || AStream.ToS16Rate != AFrame->sample_rate ||
        !SameLayout(AStream.ToS16Layout, AFrame->ch_layout)) {
        SwrContext* swr = nullptr;
        auto* layout = const_cast<AVChannelLayout*>(&AFrame->ch_layout);  // only read
        if (SwResampleHlpr::swr_alloc_set_opts2(&swr, layout, AV_SAMPLE_FMT_S16, AFrame->sample_rate, layout,
                                                static_cast<AVSampleFormat>(AFrame->format),
                                                AFrame->sample_rate, 0, nullptr) < 0)
            return -1;
        AStream.ToS16.reset(swr);
        if (SwResampleHlpr::swr_init(swr) < 0) {
            AStream.ToS16.reset();
            return -1;
        }
        AStream.ToS16Format = AFrame->format;
        AStream.ToS16Rate = AFrame->sample_rate;
        AVUtilHlpr::av_channel_layout_uninit(&AStream.ToS16Layout);
        AVUtilHlpr::av_channel_layout_copy(&AStream.ToS16Layout, &AFrame->ch_layout);
    }
    const int room = SwResampleHlpr::swr_get_out_samples(AStream.ToS16.get(), AFrame->nb_samples);
    if (room < 0 || !GrowAudioDecodeBuffer(AJob, static_cast<size_t>(room) * channels * 2))
        return -1;
    uint8_t* out = AJob.AudioDecodeBuffer.get();
    const int got = SwResampleHlpr::swr_convert(AStream.ToS16.get(), &out, room,
                                                const_cast<const uint8_t**>(AFrame->extended_data), AFrame->nb_samples);
    return got < 0 ? -1 : got * channels * 2;
}

// Holds a rate-emulated input back to real time: sleeps when it runs more than 50 ms ahead.
void EmulateRate(TCustomFFmpegHlpr& AJob, TInputStreamInfo& AStream)
{
    if (!AStream.RateEmu)
        return;
    const AVRational tb = FrameDuration(AStream.Stream, AStream.Decoder.get());
    if (tb.den > 0) {
        const uint32_t product = AStream.RateEmuFrames * static_cast<uint32_t>(tb.num);
        const int64_t due = AVUtilHlpr::av_rescale(product, 1000000, tb.den);
        const int64_t elapsed = AVUtilHlpr::av_gettime_relative() - AStream.RateEmuStart;
        if (due - elapsed > 50000) {
            // Slept in slices, so that a stop does not wait for the whole delay.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds((due - elapsed) / 1000);
            while (!AJob.StopRequested && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(
                    std::min<std::chrono::steady_clock::duration>(until - std::chrono::steady_clock::now(),
                                                                  std::chrono::milliseconds(50)));
        }
    }
    ++AStream.RateEmuFrames;
}

// One packet to one stream-copy output, re-timed from the input stream's time base to the output
// stream's (as the muxer left it after the header). Until the first key frame nothing is copied.
void CopyPacket(TCustomFFmpegHlpr& AJob, TOutputStreamInfo& AOutput, const TInputStreamInfo& AInput,
                const AVPacket* APacket, int64_t ANextDtsUs)
{
    const bool key = (APacket->flags & AV_PKT_FLAG_KEY) != 0;
    if (AOutput.FrameNumber == 0 && !key)
        return;
    AOutput.CopyFrame->key_frame = key ? 1 : 0;
    AOutput.CopyFrame->pts = APacket->pts;
    const AVMediaType type = OutputType(AOutput);
    if (type == AVMEDIA_TYPE_AUDIO) {
        AJob.AudioSize += APacket->size;
    } else if (type == AVMEDIA_TYPE_VIDEO) {
        AJob.VideoSize += APacket->size;
        ++AOutput.SyncOpts;
    }
    TPacketPtr out = NewPacket();
    if (!out || AVCodecHlpr::av_packet_ref(out.get(), APacket) < 0)
        throw FFMpegException("av_mallocz fail");
    const AVRational in = AInput.Stream->time_base;
    const AVRational tb = AOutput.Stream->time_base;
    out->stream_index = AOutput.StreamIndex;
    out->pts = APacket->pts != AV_NOPTS_VALUE ? AVUtilHlpr::av_rescale_q(APacket->pts, in, tb) : AV_NOPTS_VALUE;
    // A packet without dts but with a pts (the first pictures of a reordered stream in some
    // containers) is left to the muxer, which derives the dts from the pts and the stream's
    // reorder delay; the stream's clock would give a dts after the pts.
    if (APacket->dts != AV_NOPTS_VALUE)
        out->dts = AVUtilHlpr::av_rescale_q(APacket->dts, in, tb);
    else if (APacket->pts == AV_NOPTS_VALUE)
        out->dts = AVUtilHlpr::av_rescale_q(ANextDtsUs, MicroSeconds, tb);
    else
        out->dts = AV_NOPTS_VALUE;
    out->duration = AVUtilHlpr::av_rescale_q(APacket->duration, in, tb);
    out->flags = APacket->flags;
    out->pos = -1;
    AJob.WritePacket(OutputFile(AJob, AOutput), out.get());
    if (AOutput.Encoder)
        ++AOutput.Encoder->frame_number;
    ++AOutput.FrameNumber;
}

void CopyToOutputs(TCustomFFmpegHlpr& AJob, TInputStreamInfo& AInput, int ANumber, const AVPacket* APacket,
                   int64_t ANextDtsUs)
{
    if (AJob.StartTime != 0 && AInput.Pts < AJob.StartTime)
        return;
    for (auto& os : AJob.OutputStreams)
        if (os->SourceIndex == ANumber && os->EncodingNeeded == 0)
            CopyPacket(AJob, *os, AInput, APacket, ANextDtsUs);
}

bool FeedsCopy(const TCustomFFmpegHlpr& AJob, int ANumber)
{
    for (const auto& os : AJob.OutputStreams)
        if (os->SourceIndex == ANumber && os->EncodingNeeded == 0)
            return true;
    return false;
}

// One decoded sound block or picture to every encoding output of the input stream.
void HandOver(TCustomFFmpegHlpr& AJob, TInputStreamInfo& AInput, int ANumber, AVFrame* APicture,
              const uint8_t* ABlock, int ASize)
{
    const TOutputWindow window = OutputWindow(AJob);
    if (ABlock) {
        if (!TrimToWindow(window, AInput, ABlock, ASize))
            return;
    } else if (AInput.PictureTime < window.Start || AInput.PictureTime >= window.End) {
        return;
    }
    for (auto& osp : AJob.OutputStreams) {
        TOutputStreamInfo& os = *osp;
        if (os.SourceIndex != ANumber || os.EncodingNeeded == 0)
            continue;
        AVFormatContext* of = OutputFile(AJob, os);
        switch (OutputType(os)) {
        case AVMEDIA_TYPE_AUDIO:
            if (ABlock && ASize > 0)
                AJob.OutputAudio(of, &os, &AInput, ABlock, ASize);
            break;
        case AVMEDIA_TYPE_VIDEO:
            if (APicture) {
                int frameSize = 0;
                AJob.OutputVideo(of, &os, &AInput, APicture, frameSize);
                AJob.VideoSize += frameSize;
                if (!AJob.VideoStatsFileName.empty() && frameSize != 0)
                    AJob.WriteVideoStats(of, &os, frameSize);
            }
            break;
        case AVMEDIA_TYPE_SUBTITLE: break;  // subtitles come by HandOverSubtitle
        default: throw FFMpegException("invalid codec_type");
        }
    }
}

void HandOverSubtitle(TCustomFFmpegHlpr& AJob, TInputStreamInfo& AInput, int ANumber, const AVSubtitle* ASubtitle,
                      int64_t APts)
{
    if (AJob.StartTime != 0 && AInput.Pts < AJob.StartTime)
        return;
    for (auto& os : AJob.OutputStreams) {
        if (os->SourceIndex != ANumber || os->EncodingNeeded == 0)
            continue;
        if (OutputType(*os) != AVMEDIA_TYPE_SUBTITLE)
            throw FFMpegException("invalid codec_type");
        AJob.OutputSubtitle(OutputFile(AJob, *os), os.get(), &AInput, ASubtitle, APts);
    }
}

// One decoded frame: the stream's clock moves on by its length, then it goes to the outputs.
// -1 when decoded sound cannot be converted.
int TakeFrame(TCustomFFmpegHlpr& AJob, TInputStreamInfo& AInput, int ANumber, AVFrame* AFrame)
{
    AInput.Pts = AInput.NextPts;
    if (AInput.Decoder->codec_type == AVMEDIA_TYPE_AUDIO) {
        const int size = ToS16(AJob, AInput, AFrame);
        if (size < 0)
            return -1;
        if (size == 0)
            return 0;
        if (AInput.SampleRate > 0)
            AInput.NextPts += 1000000LL * (size / (2 * AInput.Channels)) / AInput.SampleRate;
        uint8_t* block = AJob.AudioDecodeBuffer.get();
        if (AJob.AudioVolume != 256)
            ApplyVolume(block, size, AJob.AudioVolume);
        HandOver(AJob, AInput, ANumber, nullptr, block, size);
        return 0;
    }
    AInput.Quality = AFrame->quality;
    // A picture is placed by its own timestamp: a reordering decoder gives it out after later
    // packets, and a variable-rate stream's packets say nothing of the pictures' spacing.
    const int64_t own = AFrame->best_effort_timestamp;
    AInput.PictureTime =
        own != AV_NOPTS_VALUE ? AVUtilHlpr::av_rescale_q(own, AInput.Stream->time_base, MicroSeconds) : AInput.Pts;
    AInput.NextPts += PictureDurationUs(AInput, AFrame);
    AJob.PreprocessPicture(&AInput, AFrame);
    HandOver(AJob, AInput, ANumber, AFrame, nullptr, 0);
    return 0;
}

// Takes every frame the decoder has ready. AFrames counts the frames of the current packet.
int ReceiveFrames(TCustomFFmpegHlpr& AJob, TInputStreamInfo& AInput, int ANumber, const AVPacket* APacket,
                  int& AFrames)
{
    AVFrame* frame = AInput.DecodedFrame.get();
    for (;; ++AFrames) {
        const int res = AVCodecHlpr::avcodec_receive_frame(AInput.Decoder.get(), frame);
        if (res == AVERROR(EAGAIN) || res == AVERROR_EOF)
            return 0;
        if (res < 0) {
            ++AJob.DecodeErrors;
            return -1;
        }
        ++AJob.DecodedFrames;
        if (AFrames > 0 && APacket && AJob.LogWanted(1))
            AJob.Log(0, Format("Multiple frames in a packet from stream %d", APacket->stream_index), 1);
        const int took = TakeFrame(AJob, AInput, ANumber, frame);
        AVUtilHlpr::av_frame_unref(frame);
        if (took < 0)
            return -1;
    }
}

// Sends a packet (none: the end of input) and takes every frame the decoder gives.
int DecodeAudioVideo(TCustomFFmpegHlpr& AJob, TInputStreamInfo& AInput, int ANumber, const AVPacket* APacket)
{
    AVCodecContext* dec = AInput.Decoder.get();
    int frames = 0;
    int res = AVCodecHlpr::avcodec_send_packet(dec, APacket);
    if (res == AVERROR(EAGAIN)) {
        // The decoder is full: what it holds comes out first, then it takes the packet.
        if (ReceiveFrames(AJob, AInput, ANumber, APacket, frames) < 0)
            return -1;
        res = AVCodecHlpr::avcodec_send_packet(dec, APacket);
    }
    if (res < 0 && res != AVERROR_EOF) {
        ++AJob.DecodeErrors;
        return -1;
    }
    return ReceiveFrames(AJob, AInput, ANumber, APacket, frames);
}

int DecodeSubtitles(TCustomFFmpegHlpr& AJob, TInputStreamInfo& AInput, int ANumber, const AVPacket* APacket)
{
    AVCodecContext* dec = AInput.Decoder.get();
    // The subtitle decoders take no null packet: the end of input is an empty one, and only
    // decoders that hold subtitles back get it.
    TPacketPtr flush;
    AVPacket* pkt = const_cast<AVPacket*>(APacket);
    if (!APacket) {
        if (!dec->codec || !(dec->codec->capabilities & AV_CODEC_CAP_DELAY))
            return 0;
        flush = NewPacket();
        if (!flush)
            return -1;
        pkt = flush.get();
    }
    for (;;) {
        AVSubtitle sub{};
        int got = 0;
        const int res = AVCodecHlpr::avcodec_decode_subtitle2(dec, &sub, &got, pkt);
        if (res < 0) {
            ++AJob.DecodeErrors;
            return -1;
        }
        if (!got)
            return 0;
        ++AJob.DecodedFrames;
        AInput.Pts = AInput.NextPts;
        try {
            HandOverSubtitle(AJob, AInput, ANumber, &sub, APacket ? APacket->pts : AV_NOPTS_VALUE);
        } catch (...) {
            AVCodecHlpr::avsubtitle_free(&sub);
            throw;
        }
        AVCodecHlpr::avsubtitle_free(&sub);
        if (APacket)
            return 0;
    }
}

}  // namespace
}  // namespace runstage

int TCustomFFmpegHlpr::ProcessPacket(TInputStreamInfo* AInputStream, int AInputStreamNumber,
                                     TOutputStreamList& AOutputStreams, int AOutputStreamCount,
                                     const AVPacket* APacket)
{
    using namespace runstage;
    (void)AOutputStreams;  // the run's own list: the hand-over looks its outputs up there
    (void)AOutputStreamCount;
    TInputStreamInfo& is = *AInputStream;
    if (is.NextPts == AV_NOPTS_VALUE)
        is.NextPts = is.Pts;
    if (APacket) {
        if (APacket->dts != AV_NOPTS_VALUE)
            is.Pts = is.NextPts = AVUtilHlpr::av_rescale_q(APacket->dts, is.Stream->time_base, MicroSeconds);
        is.ClockFromDts = APacket->dts != AV_NOPTS_VALUE;
        if (APacket->size <= 0)
            return 0;
        EmulateRate(*this, is);
    }
    if (!is.DecodingNeeded) {
        if (!APacket)
            return 0;
        is.Pts = is.NextPts;
        is.NextPts += PacketDurationUs(is, APacket);
        CopyToOutputs(*this, is, AInputStreamNumber, APacket, is.NextPts);
        return 0;
    }
    // A stream that is decoded for one output and copied to another: the copy takes the packet.
    if (APacket && FeedsCopy(*this, AInputStreamNumber))
        CopyToOutputs(*this, is, AInputStreamNumber, APacket, is.NextPts + PacketDurationUs(is, APacket));
    int res;
    switch (is.Decoder->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
    case AVMEDIA_TYPE_VIDEO: res = DecodeAudioVideo(*this, is, AInputStreamNumber, APacket); break;
    case AVMEDIA_TYPE_SUBTITLE: res = DecodeSubtitles(*this, is, AInputStreamNumber, APacket); break;
    default: return -1;
    }
    if (res < 0)
        return -1;
    if (!APacket)
        DrainEncoders(*this, AInputStreamNumber);
    return 0;
}
