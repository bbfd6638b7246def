// Subtitle output of a run: a decoded subtitle is encoded and written with its display times.
#include <algorithm>

#include "engine/FFmpegHlpr.h"

// Rescales the input pts into the output stream's time base, encodes the subtitle with display
// times relative to that pts, and writes one packet per encoded copy through WritePacket.
void TCustomFFmpegHlpr::OutputSubtitle(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream,
                                       TInputStreamInfo* AInputStream, const AVSubtitle* ASubtitle, int64_t APts)
{
    if (APts == AV_NOPTS_VALUE) {
        Log(0, "Subtitle packets must have a pts", LogAlways);
        return;
    }
    if (!ASubtitle)
        return;
    // The 64 KiB buffer is allocated on the first subtitle and kept on the job, so that later
    // subtitles reuse it; each encoded subtitle must fit in it.
    constexpr int kBufferSize = 65536;
    if (!SubtitleEncodeBuffer)
        SubtitleEncodeBuffer.reset(static_cast<uint8_t*>(AVUtilHlpr::av_malloc(kBufferSize)));
    if (!SubtitleEncodeBuffer)
        return;
    AVCodecContext* enc = AOutputStream->Encoder;
    const AVRational streamBase = AOutputStream->Stream->time_base;
    const AVRational ms{1, 1000};
    const int64_t pts = AVUtilHlpr::av_rescale_q(APts, AInputStream->Stream->time_base, streamBase);
    // The encoder wants the start in the timestamp; a DVB subtitle needs a second, empty packet that
    // clears it at its end time.
    const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    const int copies = dvb ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
        AVSubtitle sub = *ASubtitle;
        // The start offset moves into the packet's time, so the encoded subtitle runs from 0. For
        // example, start 500 and end 3000 give display 0 to 2500, and the packet pts becomes pts
        // plus 500 ms; an end before its start gives length 0.
        const uint32_t start = ASubtitle->start_display_time, end = ASubtitle->end_display_time;
        sub.start_display_time = 0;
        sub.end_display_time = end >= start ? end - start : 0;
        // The second, DVB-only copy has no rectangles, so it encodes an empty subtitle that clears
        // the screen.
        if (i == 1)
            sub.num_rects = 0;
        const int size = AVCodecHlpr::avcodec_encode_subtitle(enc, SubtitleEncodeBuffer.get(), kBufferSize, &sub);
        if (size < 0)
            throw FFMpegException("Subtitle encoding failed");
        // A subtitle that encodes to nothing writes no packet.
        if (size == 0)
            continue;
        TPacketPtr pkt = NewPacket();
        if (!pkt || AVCodecHlpr::av_new_packet(pkt.get(), size) < 0)
            throw FFMpegException("av_malloc fail");
        std::copy_n(SubtitleEncodeBuffer.get(), size, pkt->data);
        pkt->stream_index = AOutputStream->StreamIndex;
        pkt->pts = pts + AVUtilHlpr::av_rescale_q(i == 0 ? start : end, ms, streamBase);
        pkt->dts = pkt->pts;
        // Only the first packet of a non-DVB stream carries a duration; a DVB subtitle ends at its
        // clearing packet.
        if (i == 0 && !dvb)
            pkt->duration = AVUtilHlpr::av_rescale_q(sub.end_display_time, ms, streamBase);
        WritePacket(AOutputFile, pkt.get());
    }
}
