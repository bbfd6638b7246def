// The packet writer that every output path of the run goes through, the encoders' packet intake,
// and each encoder's drain at the end of input.
#include <algorithm>

#include "engine/job/RunStages.h"

namespace {

// The encoder's quality figures travel as packet side data: u32le quality, u8 picture type,
// u8 error count, 2 reserved bytes, then the errors as u64le.
void TakeQualityStats(TOutputStreamInfo& AOutput, const AVPacket* APacket)
{
    size_t size = 0;
    const uint8_t* sd = AVCodecHlpr::av_packet_get_side_data(APacket, AV_PKT_DATA_QUALITY_STATS, &size);
    if (!sd || size < 6)
        return;
    AOutput.HaveQualityStats = 1;
    AOutput.LastQuality = static_cast<int>(sd[0] | (sd[1] << 8) | (sd[2] << 16) | (uint32_t(sd[3]) << 24));
    AOutput.LastPictType = sd[4];
    const int errors = std::min<int>(sd[5], 4);
    for (int i = 0; i < errors && 8 + 8 * (i + 1) <= static_cast<int>(size); ++i) {
        uint64_t e = 0;
        for (int b = 7; b >= 0; --b)
            e = (e << 8) | sd[8 + 8 * i + b];
        AOutput.LastErrors[i] = e;
    }
}

}  // namespace

void TCustomFFmpegHlpr::WritePacket(AVFormatContext* AOutputFile, AVPacket* APacket)
{
    // The muxer blanks the packet, so the stream's time is taken first.
    if (TOutputStreamInfo* os = FindOutputStream(AOutputFile, APacket->stream_index)) {
        const int64_t ts = APacket->dts != AV_NOPTS_VALUE ? APacket->dts : APacket->pts;
        if (ts != AV_NOPTS_VALUE)
            os->OutputPts = std::max(os->OutputPts, ts + APacket->duration);
        if (APacket->pts != AV_NOPTS_VALUE)
            os->ShownEnd = std::max(os->ShownEnd, APacket->pts + APacket->duration);
        ++os->PacketsWritten;
    }
    const int ret = AVFormatHlpr::av_interleaved_write_frame(AOutputFile, APacket);
    if (ret < 0) {
        NoteWriteFailure(AOutputFile);
        throw FFMpegException(WriteErrorText("av_interleaved_write_frame()", ret));
    }
}

TCustomFFmpegHlpr::TEncodedBytes TCustomFFmpegHlpr::ReceivePackets(AVFormatContext* AOutputFile,
                                                                   TOutputStreamInfo* AOutputStream, bool ADraining)
{
    AVCodecContext* enc = AOutputStream->Encoder;
    const bool video = enc->codec_type == AVMEDIA_TYPE_VIDEO;
    TEncodedBytes bytes;
    TPacketPtr pkt = NewPacket();
    if (!pkt)
        throw FFMpegException("av_malloc fail");
    // An encoder's drain can take long (a look-ahead of dozens of large pictures): a stop ends it,
    // and what the encoder still holds is dropped as at any stop. A stream that has given nothing
    // yet is drained whole, so that a stopped file still shows the pictures it was sent.
    const bool stoppable = ADraining && AOutputStream->PacketsWritten > 0;
    for (;;) {
        if (stoppable && StopRequested)
            break;
        const int ret = AVCodecHlpr::avcodec_receive_packet(enc, pkt.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        if (ret < 0)
            throw FFMpegException(video ? "Video encoding failed" : "Audio encoding failed");
        if (video)
            TakeQualityStats(*AOutputStream, pkt.get());
        else
            pkt->flags |= AV_PKT_FLAG_KEY;
        const int size = pkt->size;
        if (size <= 0) {
            AVCodecHlpr::av_packet_unref(pkt.get());
            continue;
        }
        // One encoder frame for a picture whose encoder gives no duration.
        if (video && pkt->duration == 0)
            pkt->duration = 1;
        pkt->stream_index = AOutputStream->StreamIndex;
        AVCodecHlpr::av_packet_rescale_ts(pkt.get(), enc->time_base, AOutputStream->Stream->time_base);
        // Statistics only for a packet that came out, so no line is written twice.
        if (AOutputStream->LogFile && enc->stats_out)
            MyUtilHlpr::my_fprintf(AOutputStream->LogFile.get(), "%s", enc->stats_out);
        WritePacket(AOutputFile, pkt.get());
        AVCodecHlpr::av_packet_unref(pkt.get());
        bytes.Total += size;
        bytes.Last = size;
        if (ADraining && video) {
            VideoSize += size;
            if (!VideoStatsFileName.empty())
                WriteVideoStats(AOutputFile, AOutputStream, size);
        }
    }
    return bytes;
}

void TCustomFFmpegHlpr::FlushEncoder(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream)
{
    using namespace runstage;
    AVCodecContext* enc = AOutputStream->Encoder;
    if (!AOutputStream->EncodingNeeded || !enc)
        return;
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO && AOutputStream->Fifo && EncoderChannels(enc) > 0) {
        // The queue's remainder goes out as one short last frame (padded with silence by encoders
        // that need whole frames), so no sound is lost.
        const int frameBytes = 2 * EncoderChannels(enc);
        const size_t rest = AVUtilHlpr::av_fifo_can_read(AOutputStream->Fifo.get());
        const int samples = static_cast<int>(rest / static_cast<size_t>(frameBytes));
        if (samples > 0 && EnsureBuffer(ResampleBuffer, ResampleBufferSize, std::max<int64_t>(rest, ResampleBufferSize))) {
            AVUtilHlpr::av_fifo_read(AOutputStream->Fifo.get(), ResampleBuffer.get(), rest);
            SendAudioFrame(*AOutputStream, ResampleBuffer.get(), samples, AOutputStream->SyncOpts);
            AudioSize += ReceivePackets(AOutputFile, AOutputStream, false).Total;
            AOutputStream->SyncOpts += samples;
        }
    } else if (enc->codec_type != AVMEDIA_TYPE_VIDEO) {
        return;
    }
    const int ret = AVCodecHlpr::avcodec_send_frame(enc, nullptr);
    if (ret < 0 && ret != AVERROR_EOF)
        return;
    const TEncodedBytes bytes = ReceivePackets(AOutputFile, AOutputStream, true);
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO)
        AudioSize += bytes.Total;
}

namespace runstage {

void DrainEncoders(TCustomFFmpegHlpr& AJob, int ANumber)
{
    for (auto& os : AJob.OutputStreams) {
        if (os->SourceIndex != ANumber || os->EncodingNeeded == 0)
            continue;
        const AVMediaType type = OutputType(*os);
        if (type == AVMEDIA_TYPE_VIDEO)
            AJob.OutputKeptPicture(OutputFile(AJob, *os), os.get());
        if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO)
            AJob.FlushEncoder(OutputFile(AJob, *os), os.get());
    }
}

}  // namespace runstage
