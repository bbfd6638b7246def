// Audio output of a run: one block of decoded 16-bit sound is kept in step with the input clock
// (silence, drops, drift compensation), resampled, framed through the stream's queue into the
// encoder's frame size, converted to the encoder's sample format, encoded and written.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/job/RunStages.h"

namespace {

constexpr int kSilenceLimit = 131072;  // bytes of silence and block at most, per correction

// The encoder takes blocks of any length (PCM and the like) rather than frames of frame_size.
bool TakesAnyLength(const AVCodecContext* AEncoder)
{
    return AEncoder->frame_size <= 1 || (AEncoder->codec && (AEncoder->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
}

// The layout of AChannels channels as a block carries it: the given one when it fits, else the
// default order for that count.
AVChannelLayout LayoutFor(const AVChannelLayout& AKnown, int AChannels)
{
    AVChannelLayout layout{};
    if (AKnown.nb_channels == AChannels && AKnown.order != AV_CHANNEL_ORDER_UNSPEC)
        AVUtilHlpr::av_channel_layout_copy(&layout, &AKnown);
    else
        AVUtilHlpr::av_channel_layout_default(&layout, AChannels);
    return layout;
}

struct TLayoutHolder {
    AVChannelLayout Layout;
    ~TLayoutHolder() { AVUtilHlpr::av_channel_layout_uninit(&Layout); }
};

SwrContext* NewConverter(const AVChannelLayout& AOutLayout, AVSampleFormat AOutFormat, int AOutRate,
                         const AVChannelLayout& AInLayout, AVSampleFormat AInFormat, int AInRate, bool AResample)
{
    SwrContext* swr = nullptr;
    // 5.1 declares the layouts non-const but only reads them.
    if (SwResampleHlpr::swr_alloc_set_opts2(&swr, const_cast<AVChannelLayout*>(&AOutLayout), AOutFormat, AOutRate,
                                            const_cast<AVChannelLayout*>(&AInLayout), AInFormat, AInRate, 0, nullptr) < 0)
        return nullptr;
    // Drift compensation needs a resampling stage even where the rates agree.
    if (AResample)
        AVUtilHlpr::av_opt_set_int(swr, "flags", SWR_FLAG_RESAMPLE, 0);
    if (SwResampleHlpr::swr_init(swr) < 0) {
        SwResampleHlpr::swr_free(&swr);
        return nullptr;
    }
    return swr;
}

}  // namespace

namespace runstage {

int EncoderChannels(const AVCodecContext* AEncoder) { return AEncoder->ch_layout.nb_channels; }

bool EnsureBuffer(TAVBufferPtr<uint8_t>& ABuffer, int& ASize, int64_t ABytes)
{
    if (ABuffer && ASize >= ABytes)
        return true;
    if (ABytes > INT32_MAX)
        return false;
    ABuffer.reset(static_cast<uint8_t*>(AVUtilHlpr::av_malloc(static_cast<size_t>(ABytes))));
    ASize = ABuffer ? static_cast<int>(ABytes) : 0;
    return ABuffer != nullptr;
}

void SendAudioFrame(TOutputStreamInfo& AOutput, const uint8_t* AData, int ASamples, int64_t APosition)
{
    AVCodecContext* enc = AOutput.Encoder;
    if (!AOutput.AudioFrame)
        AOutput.AudioFrame = NewFrame();
    AVFrame* frame = AOutput.AudioFrame.get();
    if (!frame)
        throw FFMpegException("av_malloc fail");
    // A buffer that the encoder still holds is left to it; a free one of the right size is reused.
    if (!frame->buf[0] || frame->nb_samples != ASamples || !AVUtilHlpr::av_frame_is_writable(frame)) {
        AVUtilHlpr::av_frame_unref(frame);
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        frame->nb_samples = ASamples;
        if (AVUtilHlpr::av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
            AVUtilHlpr::av_frame_get_buffer(frame, 0) < 0)
            throw FFMpegException("av_malloc fail");
    }
    if (enc->sample_fmt == AV_SAMPLE_FMT_S16) {
        std::memcpy(frame->data[0], AData, static_cast<size_t>(ASamples) * 2 * EncoderChannels(enc));
    } else {
        if (!AOutput.ToEncoderFormat) {
            AOutput.ToEncoderFormat.reset(NewConverter(enc->ch_layout, enc->sample_fmt, enc->sample_rate, enc->ch_layout,
                                                       AV_SAMPLE_FMT_S16, enc->sample_rate, false));
            if (!AOutput.ToEncoderFormat)
                throw FFMpegException("Audio encoding failed");
        }
        const uint8_t* in[1] = {AData};
        if (SwResampleHlpr::swr_convert(AOutput.ToEncoderFormat.get(), frame->extended_data, ASamples, in, ASamples) < 0)
            throw FFMpegException("Audio encoding failed");
    }
    const int64_t position = AOutput.SamplesSent > 0 ? std::max(APosition, AOutput.AudioEnd) : APosition;
    frame->pts = AVUtilHlpr::av_rescale_q(position, AVRational{1, enc->sample_rate}, enc->time_base);
    AOutput.SamplesSent += ASamples;
    AOutput.AudioEnd = position + ASamples;
    if (AVCodecHlpr::avcodec_send_frame(enc, frame) < 0)
        throw FFMpegException("Audio encoding failed");
}

}  // namespace runstage

// One long pass on purpose: sync, resampling and framing each move the same block's sample count
// and position, which stay easiest to check in the order they happen.
void TCustomFFmpegHlpr::OutputAudio(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream,
                                    TInputStreamInfo* AInputStream, const uint8_t* ABlock, int ASize)
{
    using namespace runstage;
    TOutputStreamInfo& os = *AOutputStream;
    AVCodecContext* enc = os.Encoder;
    const int decChannels = AInputStream->Channels, decRate = AInputStream->SampleRate;
    const int encChannels = EncoderChannels(enc), encRate = enc->sample_rate;
    if (!ABlock || ASize <= 0 || decChannels <= 0 || decRate <= 0 || encChannels <= 0 || encRate <= 0 || !os.Fifo)
        return;
    const int inFrameBytes = 2 * decChannels, outFrameBytes = 2 * encChannels;
    ASize -= ASize % inFrameBytes;

    if (encChannels != decChannels)
        os.AudioResample = 1;
    // Made on first need, and again when the blocks' rate or channel count change mid-stream.
    if (os.AudioResample && (!os.Resampler || os.ResamplerInRate != decRate || os.ResamplerInChannels != decChannels)) {
        TLayoutHolder in{LayoutFor(AInputStream->ToS16Layout, decChannels)};
        TLayoutHolder out{LayoutFor(enc->ch_layout, encChannels)};
        os.Resampler.reset(NewConverter(out.Layout, AV_SAMPLE_FMT_S16, encRate, in.Layout, AV_SAMPLE_FMT_S16, decRate,
                                        AudioSyncMethod > 1));
        if (!os.Resampler)
            throw FFMpegException("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", decChannels, decRate,
                                  encChannels, encRate);
        os.ResamplerInRate = decRate;
        os.ResamplerInChannels = decChannels;
    }

    // Timestamp sync: the samples still queued count as already output.
    const int64_t fifoSamples = static_cast<int64_t>(AVUtilHlpr::av_fifo_can_read(os.Fifo.get())) / outFrameBytes;
    if (AudioSyncMethod == 0) {
        // The block's first sample leaves the resampler after the ones it still holds, so the
        // output position of the data this block releases lies that much earlier.
        const int64_t held = os.AudioResample && os.Resampler ? SwResampleHlpr::swr_get_delay(os.Resampler.get(), encRate) : 0;
        os.SyncOpts = std::llrint(SyncInputTime(AOutputStream) * encRate) - fifoSamples - held;
    } else {
        const double delta = SyncInputTime(AOutputStream) * encRate - static_cast<double>(os.SyncOpts) -
                             static_cast<double>(fifoSamples);
        const double inputDelta = delta * decRate / encRate;
        int64_t byteDelta = static_cast<int64_t>(inputDelta) * inFrameBytes;
        if (std::fabs(delta) > 50) {
            if (AInputStream->InitialSyncPending || std::fabs(delta) > AudioDriftThreshold * encRate) {
                if (byteDelta < 0) {
                    byteDelta = std::max<int64_t>(byteDelta, -ASize);
                    ABlock -= byteDelta;
                    ASize += static_cast<int>(byteDelta);
                    if (Verbosity > 2)
                        Log(1, Format("discarding %d audio samples", static_cast<int64_t>(-delta)));
                    if (ASize <= 0)
                        return;
                    AInputStream->InitialSyncPending = 0;
                } else {
                    // The silence is bounded before anything is allocated, and stays whole sample frames.
                    int64_t silence = byteDelta;
                    if (ASize + silence <= kSilenceLimit) {
                        AInputStream->InitialSyncPending = 0;
                    } else {
                        silence = std::max<int64_t>(0, kSilenceLimit - ASize);
                        silence -= silence % inFrameBytes;
                    }
                    const int64_t total = ASize + silence;
                    if (!EnsureBuffer(SilenceBuffer, SilenceBufferSize, total))
                        return;
                    std::memset(SilenceBuffer.get(), 0, static_cast<size_t>(silence));
                    std::memcpy(SilenceBuffer.get() + silence, ABlock, static_cast<size_t>(ASize));
                    ABlock = SilenceBuffer.get();
                    ASize = static_cast<int>(total);
                    if (Verbosity > 2)
                        Log(1, Format("adding %d audio samples of silence", static_cast<int64_t>(delta)));
                }
            } else if (AudioSyncMethod > 1 && os.Resampler) {
                const int compensation = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(delta),
                                                                              -AudioSyncMethod, AudioSyncMethod));
                if (Verbosity > 2)
                    Log(1, Format("compensating audio timestamp drift:%f compensation:%d in:%d", delta,
                                  static_cast<int64_t>(compensation), static_cast<int64_t>(encRate)));
                SwResampleHlpr::swr_set_compensation(os.Resampler.get(), compensation, encRate);
            }
        }
    }

    // Resampling into the job's buffer, sized for what this block can give.
    const uint8_t* data = ABlock;
    int64_t dataBytes = ASize;
    if (os.AudioResample) {
        const int inSamples = ASize / inFrameBytes;
        const int outMax = SwResampleHlpr::swr_get_out_samples(os.Resampler.get(), inSamples);
        if (outMax < 0 || !EnsureBuffer(ResampleBuffer, ResampleBufferSize, int64_t(outMax) * outFrameBytes + outFrameBytes))
            return;
        uint8_t* out[1] = {ResampleBuffer.get()};
        const uint8_t* in[1] = {ABlock};
        const int got = SwResampleHlpr::swr_convert(os.Resampler.get(), out, outMax, in, inSamples);
        if (got < 0)
            throw FFMpegException("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", decChannels, decRate,
                                  encChannels, encRate);
        data = ResampleBuffer.get();
        dataBytes = int64_t(got) * outFrameBytes;
    }
    if (dataBytes <= 0)
        return;

    if (TakesAnyLength(enc)) {
        const int samples = static_cast<int>(dataBytes / outFrameBytes);
        const int64_t position = os.SyncOpts;
        os.SyncOpts += samples;
        SendAudioFrame(os, data, samples, position);
        AudioSize += ReceivePackets(AOutputFile, AOutputStream, false).Total;
        return;
    }

    // Whole encoder frames leave the queue; the rest waits for the next block or the drain.
    if (AVUtilHlpr::av_fifo_write(os.Fifo.get(), data, static_cast<size_t>(dataBytes)) < 0)
        return;
    const int frameBytes = enc->frame_size * outFrameBytes;
    if (!EnsureBuffer(ResampleBuffer, ResampleBufferSize, std::max(frameBytes, ResampleBufferSize)))
        return;
    while (AVUtilHlpr::av_fifo_can_read(os.Fifo.get()) >= static_cast<size_t>(frameBytes)) {
        AVUtilHlpr::av_fifo_read(os.Fifo.get(), ResampleBuffer.get(), static_cast<size_t>(frameBytes));
        SendAudioFrame(os, ResampleBuffer.get(), enc->frame_size, os.SyncOpts);
        AudioSize += ReceivePackets(AOutputFile, AOutputStream, false).Total;
        os.SyncOpts += enc->frame_size;
    }
}
