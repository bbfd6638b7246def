// Video and subtitle output of a run: a decoded picture is kept in step with the output's frame
// clock (dropped or repeated), cropped, scaled and padded, then encoded and written; a decoded
// subtitle is encoded and written with its display times.
#include <algorithm>
#include <cmath>

#include "engine/FFmpegHlpr.h"
#include "engine/job/Picture.h"

namespace {

TFramePtr& Scratch(TFramePtr& AFrame)
{
    if (!AFrame)
        AFrame = NewFrame();
    if (!AFrame)
        throw FFMpegException("av_malloc fail");
    AVUtilHlpr::av_frame_unref(AFrame.get());
    return AFrame;
}

// APicture in the size and format given, free for writing: a buffer that the encoder still holds
// is left to it and a fresh one taken.
AVFrame* WritablePicture(TFramePtr& APicture, int AFormat, int AWidth, int AHeight, const char* AFailure)
{
    if (!APicture)
        APicture = NewFrame();
    AVFrame* tp = APicture.get();
    if (!tp)
        throw FFMpegException(AFailure);
    if (tp->buf[0] && tp->format == AFormat && tp->width == AWidth && tp->height == AHeight &&
        AVUtilHlpr::av_frame_is_writable(tp))
        return tp;
    AVUtilHlpr::av_frame_unref(tp);
    tp->format = AFormat;
    tp->width = AWidth;
    tp->height = AHeight;
    if (AVUtilHlpr::av_frame_get_buffer(tp, 0) < 0)
        throw FFMpegException(AFailure);
    return tp;
}

// TempPicture in the encoder's size and format.
AVFrame* WritableTempPicture(TOutputStreamInfo& AOutput)
{
    const AVCodecContext* enc = AOutput.Encoder;
    return WritablePicture(AOutput.TempPicture, enc->pix_fmt, enc->width, enc->height,
                           "Cannot allocate temp picture, check pix fmt");
}

void DeinterlaceInPlace(AVFrame* APicture)
{
    TFramePtr out = NewFrame();
    if (!out)
        return;
    out->format = APicture->format;
    out->width = APicture->width;
    out->height = APicture->height;
    if (AVUtilHlpr::av_frame_get_buffer(out.get(), 0) < 0 || !picture::DeinterlacePicture(out.get(), APicture))
        return;
    AVUtilHlpr::av_frame_copy_props(out.get(), APicture);
    AVUtilHlpr::av_frame_unref(APicture);
    AVUtilHlpr::av_frame_move_ref(APicture, out.get());
}

// The picture as the stream's display matrix shows it: what follows (crop, scale, pad, the
// encoder) sees the upright picture, and the output needs no matrix. A decoded format the turn
// does not take is converted into one it does first.
void TurnUpright(TInputStreamInfo& AInput, AVFrame* APicture, unsigned AScalerFlags)
{
    const picture::TOrientation& orientation = AInput.Orientation;
    const AVFrame* source = APicture;
    auto format = static_cast<AVPixelFormat>(APicture->format);
    AVPixelFormat turned = picture::TurnedFormat(format, orientation);
    if (turned == AV_PIX_FMT_NONE) {
        const AVPixelFormat via = picture::TurnableFormat(format);
        AVFrame* converted =
            WritablePicture(AInput.TurnSource, via, APicture->width, APicture->height, "av_malloc fail");
        AInput.TurnScaler.reset(SwScaleHlpr::sws_getCachedContext(
            AInput.TurnScaler.release(), APicture->width, APicture->height, format, APicture->width, APicture->height,
            via, static_cast<int>(AScalerFlags), nullptr, nullptr, nullptr));
        if (!AInput.TurnScaler)
            throw FFMpegException("Cannot get resampling context");
        SwScaleHlpr::sws_scale(AInput.TurnScaler.get(), APicture->data, APicture->linesize, 0, APicture->height,
                               converted->data, converted->linesize);
        source = converted;
        turned = picture::TurnedFormat(via, orientation);
    }
    int width = APicture->width, height = APicture->height;
    picture::DisplayedSize(orientation, width, height);
    AVFrame* upright = WritablePicture(AInput.TurnedPicture, turned, width, height, "av_malloc fail");
    if (!picture::TurnPicture(upright, source, orientation))
        throw FFMpegException("av_malloc fail");
    AVUtilHlpr::av_frame_copy_props(upright, APicture);
    upright->sample_aspect_ratio = picture::DisplayedSampleAspect(orientation, APicture->sample_aspect_ratio);
    AVUtilHlpr::av_frame_unref(APicture);
    if (AVUtilHlpr::av_frame_ref(APicture, upright) < 0)
        throw FFMpegException("av_malloc fail");
}

}  // namespace

float TCustomFFmpegHlpr::OutputQuality(const TOutputStreamInfo& AOutputStream) const
{
    if (AOutputStream.FileIndex >= 0 && AOutputStream.FileIndex < MAX_FILES && AOutputStream.StreamIndex >= 0) {
        const auto& setups = OutputStreamSetups[AOutputStream.FileIndex];
        if (static_cast<size_t>(AOutputStream.StreamIndex) < setups.size())
            return setups[AOutputStream.StreamIndex].Quality;
    }
    return AOutputStream.Encoder ? static_cast<float>(AOutputStream.Encoder->global_quality) : 0.0f;
}

double TCustomFFmpegHlpr::Psnr(double ARatio)
{
    return static_cast<double>(-10.0L * std::log(static_cast<long double>(ARatio)) / std::log(10.0L));
}

void TCustomFFmpegHlpr::PreprocessPicture(TInputStreamInfo* AInputStream, AVFrame* APicture)
{
    if (!APicture)
        return;
    // The fields are rows of the coded picture: deinterlaced before it is turned.
    if (Deinterlace)
        DeinterlaceInPlace(APicture);
    if (AInputStream && !AInputStream->Orientation.Upright())
        TurnUpright(*AInputStream, APicture, ScalerFlags);
}

void TCustomFFmpegHlpr::OutputVideo(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream,
                                    TInputStreamInfo* AInputStream, const AVFrame* APicture, int& AFrameSize)
{
    AFrameSize = 0;
    TOutputStreamInfo& os = *AOutputStream;
    AVCodecContext* enc = os.Encoder;
    if (!APicture || !enc)
        return;

    // Frame-rate sync against the input clock.
    int copies = 1;
    const double inputFrames = SyncInputTime(AOutputStream) / av_q2d(enc->time_base);
    if (VideoSyncMethod != 0) {
        const double vdelta = inputFrames - static_cast<double>(os.SyncOpts);
        if (vdelta < -1.1)
            copies = 0;
        else if (VideoSyncMethod == 2)
            os.SyncOpts = std::llrint(inputFrames);
        else if (vdelta > 1.1)
            copies = static_cast<int>(std::llrint(vdelta));
        if (copies == 0) {
            ++DropFrames;
            if (Verbosity > 2)
                Log(1, "*** drop!");
        } else if (copies > 1) {
            DupFrames += copies - 1;
            if (Verbosity > 2)
                Log(1, Format("*** %d dup!", copies - 1));
        }
    } else {
        os.SyncOpts = std::llrint(inputFrames);
    }
    // Timestamps taken from the input may repeat (more input than output frames): the encoder would
    // refuse a second picture for one timestamp, so such a picture is dropped.
    if (copies > 0 && os.FrameNumber > 0 && os.SyncOpts <= os.LastVideoPts) {
        copies = 0;
        ++DropFrames;
        if (Verbosity > 2)
            Log(1, "*** drop!");
    }
    copies = static_cast<int>(std::min<int64_t>(copies, int64_t(MaxFrames[AVMEDIA_TYPE_VIDEO]) - os.FrameNumber));
    if (copies <= 0)
        return;

    // Crop: a view of the input's planes.
    const AVFrame* formatted = APicture;
    if (os.VideoCrop) {
        AVFrame* view = Scratch(os.CropView).get();
        if (AVUtilHlpr::av_frame_ref(view, APicture) < 0 ||
            !picture::CropPicture(view, os.TopBand, os.LeftBand, CropBottom, CropRight)) {
            AVUtilHlpr::av_frame_unref(view);
            Log(0, "error cropping picture", LogAlways);
            return;
        }
        formatted = view;
    }

    // Scaling is needed when the picture does not already have the inner size and format; frames
    // may change size mid-stream, so this is looked at for every picture.
    const int innerWidth = enc->width - (os.VideoPad ? os.PadLeft + os.PadRight : 0);
    const int innerHeight = enc->height - (os.VideoPad ? os.PadTop + os.PadBottom : 0);
    const bool resample = os.VideoResample || formatted->width != innerWidth || formatted->height != innerHeight ||
                          formatted->format != enc->pix_fmt;
    const AVFrame* final = formatted;
    if (resample) {
        AVFrame* target = WritableTempPicture(os);
        AVFrame* inner = target;
        if (os.VideoPad) {
            inner = Scratch(os.InnerView).get();
            if (AVUtilHlpr::av_frame_ref(inner, target) < 0 ||
                !picture::CropPicture(inner, os.PadTop, os.PadLeft, os.PadBottom, os.PadRight)) {
                AVUtilHlpr::av_frame_unref(inner);
                Log(0, "error padding picture", LogAlways);
                return;
            }
        }
        os.ScaleContext.reset(SwScaleHlpr::sws_getCachedContext(
            os.ScaleContext.release(), formatted->width, formatted->height, static_cast<AVPixelFormat>(formatted->format),
            inner->width, inner->height, enc->pix_fmt, static_cast<int>(ScalerFlags), nullptr, nullptr, nullptr));
        if (!os.ScaleContext)
            throw FFMpegException("Cannot get resampling context");
        SwScaleHlpr::sws_scale(os.ScaleContext.get(), formatted->data, formatted->linesize, 0, formatted->height,
                               inner->data, inner->linesize);
        if (inner != target)
            AVUtilHlpr::av_frame_unref(inner);
        final = target;
    }
    if (os.VideoPad) {
        AVFrame* target = resample ? os.TempPicture.get() : WritableTempPicture(os);
        if (!picture::PadPicture(target, resample ? nullptr : formatted, os.PadTop, os.PadBottom, os.PadLeft,
                                 os.PadRight, PadColor)) {
            Log(0, "error padding picture", LogAlways);
            return;
        }
        final = target;
    }

    const bool interlacedCoding =
        AVCodecOpts[AVMEDIA_TYPE_VIDEO] &&
        (AVCodecOpts[AVMEDIA_TYPE_VIDEO]->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME));
    // Decoders of this generation leave the picture's quality at 0, so "sameq" hands the encoder 0.
    const float quality = SameQuality ? AInputStream->Quality : OutputQuality(os);
    for (int i = 0; i < copies; ++i) {
        AVFrame* pic = Scratch(os.EncoderPicture).get();
        if (AVUtilHlpr::av_frame_ref(pic, final) < 0)
            throw FFMpegException("Video encoding failed");
        pic->interlaced_frame = APicture->interlaced_frame;
        if (interlacedCoding)
            pic->top_field_first = TopFieldFirst == -1 ? APicture->top_field_first : TopFieldFirst;
        pic->quality = static_cast<int>(std::nearbyint(quality));
        // The decoder's picture types would force the encoder's.
        pic->pict_type = AV_PICTURE_TYPE_NONE;
        pic->key_frame = 0;
        pic->pts = os.SyncOpts;
        const int ret = AVCodecHlpr::avcodec_send_frame(enc, pic);
        AVUtilHlpr::av_frame_unref(pic);
        if (ret < 0)
            throw FFMpegException("Video encoding failed");
        const TEncodedBytes bytes = ReceivePackets(AOutputFile, AOutputStream, false);
        // Every packet of this call but its last is counted here; the last one is the caller's.
        if (bytes.Last > 0) {
            VideoSize += AFrameSize + (bytes.Total - bytes.Last);
            AFrameSize = bytes.Last;
        }
        os.LastVideoPts = os.SyncOpts;
        ++os.SyncOpts;
        ++os.FrameNumber;
    }
}

void TCustomFFmpegHlpr::OutputSubtitle(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream,
                                       TInputStreamInfo* AInputStream, const AVSubtitle* ASubtitle, int64_t APts)
{
    if (APts == AV_NOPTS_VALUE) {
        Log(0, "Subtitle packets must have a pts", LogAlways);
        return;
    }
    if (!ASubtitle)
        return;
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
        const uint32_t start = ASubtitle->start_display_time, end = ASubtitle->end_display_time;
        sub.start_display_time = 0;
        sub.end_display_time = end >= start ? end - start : 0;
        if (i == 1)
            sub.num_rects = 0;
        const int size = AVCodecHlpr::avcodec_encode_subtitle(enc, SubtitleEncodeBuffer.get(), kBufferSize, &sub);
        if (size < 0)
            throw FFMpegException("Subtitle encoding failed");
        if (size == 0)
            continue;
        TPacketPtr pkt = NewPacket();
        if (!pkt || AVCodecHlpr::av_new_packet(pkt.get(), size) < 0)
            throw FFMpegException("av_malloc fail");
        std::copy_n(SubtitleEncodeBuffer.get(), size, pkt->data);
        pkt->stream_index = AOutputStream->StreamIndex;
        pkt->pts = pts + AVUtilHlpr::av_rescale_q(i == 0 ? start : end, ms, streamBase);
        pkt->dts = pkt->pts;
        if (i == 0 && !dvb)
            pkt->duration = AVUtilHlpr::av_rescale_q(sub.end_display_time, ms, streamBase);
        WritePacket(AOutputFile, pkt.get());
    }
}
