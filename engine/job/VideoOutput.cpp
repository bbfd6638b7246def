// Video output of a run: a decoded picture is kept in step with the output's frame clock (dropped
// or repeated), cropped, scaled and padded, then encoded and written.
#include <algorithm>
#include <cmath>

#include "engine/FFmpegHlpr.h"
#include "engine/job/Picture.h"
#include "engine/job/RunStages.h"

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

namespace {

// How one picture fills the output's frames: Before more frames of the picture kept from before,
// then Copies of this one; with Hold it is kept back instead, for the frames that follow.
struct TVideoSlots {
    int Before = 0;
    int Copies = 1;
    bool Hold = false;
};

// Constant rate against the input clock. Each picture is shown from its own time until the next
// one's: the frames before a picture's time repeat the picture before it, and of several pictures
// that come by one frame the latest is shown. The first picture, with none before it, fills the
// frames up to its time itself, and where it lands on the frame grid the later ones land too (a
// steady input keeps one copy per picture). A picture is due at the frame nearest its time; one
// that comes more than 0.7 frame after its frame has gone is kept back, since a later one may be
// due at the next frame. The margins on both sides keep an input whose timestamps jitter steady.
TVideoSlots PlanVideoSlots(TCustomFFmpegHlpr& AJob, TOutputStreamInfo& AOutput, double AInputFrames)
{
    TVideoSlots slots;
    const double vdelta = AInputFrames - static_cast<double>(AOutput.SyncOpts);
    if (AJob.VideoSyncMethod == 0) {
        AOutput.SyncOpts = std::llrint(AInputFrames);
        return slots;
    }
    const bool kept = AJob.VideoSyncMethod == 1 && AOutput.KeptPicture && AOutput.KeptPicture->buf[0];
    int dups = 0, drops = 0;
    if (kept) {
        const double due = vdelta - AOutput.VideoPhase;
        if (due > 0.5)
            slots.Before = static_cast<int>(std::ceil(due - 0.5));
        else if (due < -0.7)
            slots.Hold = true;
        // A picture kept back is shown by the first of the frames before this one, else never.
        if (!AOutput.KeptShown && slots.Before == 0)
            drops = 1;
        dups = slots.Before - (AOutput.KeptShown ? 0 : 1);
    } else if (vdelta < -1.1) {
        slots.Copies = 0;
        drops = 1;
    } else if (AJob.VideoSyncMethod == 2) {
        AOutput.SyncOpts = std::llrint(AInputFrames);
    } else if (vdelta > 1.1) {
        slots.Copies = static_cast<int>(std::llrint(vdelta));
        dups = slots.Copies - 1;
    }
    if (!kept && slots.Copies > 0)
        AOutput.VideoPhase = vdelta - (slots.Copies - 1);
    if (drops > 0) {
        ++AJob.DropFrames;
        AJob.Log(1, "*** drop!", 3);
    }
    if (dups > 0) {
        AJob.DupFrames += dups;
        AJob.Log(1, Format("*** %d dup!", dups), 3);
    }
    return slots;
}

// The frames an output stream may still take: no more than the frame limit, and none whose place on
// the output's frame grid lies at or past the end of the recording time. A picture is shown until the
// next one's time, so the last picture of a cut would otherwise fill a frame after the cut's end (a
// 30 fps picture at 1.967 s of a 2 s cut is due at 25 fps frame 49.17 and shows in frame 50, at 2 s).
int64_t FramesLeft(const TCustomFFmpegHlpr& AJob, const TOutputStreamInfo& AOutput)
{
    int64_t left = int64_t{AJob.MaxFrames[AVMEDIA_TYPE_VIDEO]} - AOutput.FrameNumber;
    const int64_t end = runstage::OutputWindow(AJob).End;
    const AVRational tb = AOutput.Encoder->time_base;
    if (end == INT64_MAX || tb.num <= 0 || tb.den <= 0)
        return left;
    // On the clock the frames count on: from the start time.
    const int64_t span = end - AJob.StartTime;
    if (span <= 0)
        return 0;
    // Frames 0 .. n-1 begin before the end: n is the end in frames, rounded up.
    const int64_t grid = AVUtilHlpr::av_rescale_rnd(span, tb.den, int64_t{tb.num} * AV_TIME_BASE, AV_ROUND_UP);
    return std::min(left, grid - AOutput.SyncOpts);
}

}  // namespace

void TCustomFFmpegHlpr::EncodeVideoCopies(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream,
                                          const AVFrame* APicture, int ACopies, int& AFrameSize)
{
    TOutputStreamInfo& os = *AOutputStream;
    AVCodecContext* enc = os.Encoder;
    ACopies = static_cast<int>(std::min<int64_t>(ACopies, FramesLeft(*this, os)));
    for (int i = 0; i < ACopies; ++i) {
        AVFrame* pic = Scratch(os.EncoderPicture).get();
        if (AVUtilHlpr::av_frame_ref(pic, APicture) < 0)
            throw FFMpegException("Video encoding failed");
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

void TCustomFFmpegHlpr::OutputVideo(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream,
                                    TInputStreamInfo* AInputStream, const AVFrame* APicture, int& AFrameSize)
{
    AFrameSize = 0;
    TOutputStreamInfo& os = *AOutputStream;
    AVCodecContext* enc = os.Encoder;
    if (!APicture || !enc)
        return;

    const TVideoSlots slots = PlanVideoSlots(*this, os, SyncInputTime(AOutputStream) / av_q2d(enc->time_base));
    if (slots.Before > 0) {
        EncodeVideoCopies(AOutputFile, AOutputStream, os.KeptPicture.get(), slots.Before, AFrameSize);
        os.KeptShown = 1;
    }
    int copies = slots.Copies;
    // Timestamps taken from the input may repeat (more input than output frames): the encoder would
    // refuse a second picture for one timestamp, so such a picture is dropped.
    if (copies > 0 && os.FrameNumber > 0 && os.SyncOpts <= os.LastVideoPts) {
        copies = 0;
        ++DropFrames;
        Log(1, "*** drop!", 3);
    }
    copies = static_cast<int>(std::min<int64_t>(copies, FramesLeft(*this, os)));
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
    // The picture as the encoder gets it, kept for the frames that may repeat it.
    AVFrame* shown = Scratch(os.ShownPicture).get();
    if (AVUtilHlpr::av_frame_ref(shown, final) < 0)
        throw FFMpegException("Video encoding failed");
    shown->interlaced_frame = APicture->interlaced_frame;
    if (interlacedCoding)
        shown->top_field_first = TopFieldFirst == -1 ? APicture->top_field_first : TopFieldFirst;
    shown->quality = static_cast<int>(std::nearbyint(quality));
    // The decoder's picture types would force the encoder's.
    shown->pict_type = AV_PICTURE_TYPE_NONE;
    shown->key_frame = 0;
    if (!slots.Hold)
        EncodeVideoCopies(AOutputFile, AOutputStream, shown, copies, AFrameSize);
    if (VideoSyncMethod == 1) {
        std::swap(os.KeptPicture, os.ShownPicture);
        os.KeptShown = slots.Hold ? 0 : 1;
    }
    if (os.ShownPicture)
        AVUtilHlpr::av_frame_unref(os.ShownPicture.get());
}

void TCustomFFmpegHlpr::OutputKeptPicture(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream)
{
    TOutputStreamInfo& os = *AOutputStream;
    if (!os.KeptPicture || !os.KeptPicture->buf[0] || os.KeptShown || !os.Encoder)
        return;
    int frameSize = 0;
    EncodeVideoCopies(AOutputFile, AOutputStream, os.KeptPicture.get(), 1, frameSize);
    os.KeptShown = 1;
    VideoSize += frameSize;
    if (!VideoStatsFileName.empty() && frameSize != 0)
        WriteVideoStats(AOutputFile, AOutputStream, frameSize);
}
