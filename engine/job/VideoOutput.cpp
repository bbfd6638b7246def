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

// The formats whose YUV is full range by their name.
bool IsJpegFormat(AVPixelFormat AFormat)
{
    constexpr AVPixelFormat Jpeg[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                      AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUVJ411P};
    return std::find(std::begin(Jpeg), std::end(Jpeg), AFormat) != std::end(Jpeg);
}

// The scaler takes a format's own range: full for the JPEG formats and RGB, limited for the other
// YUV and grey. A picture that says it is full range in a format that does not (a monochrome
// camera's, a phone's 10-bit HEVC) is told to it; AKeepRange keeps the full range in the result,
// which carries the picture's properties on.
void TellRange(SwsContext* AScaler, const AVFrame* APicture, AVPixelFormat ATarget, bool AKeepRange)
{
    if (APicture->color_range != AVCOL_RANGE_JPEG || IsJpegFormat(static_cast<AVPixelFormat>(APicture->format)))
        return;
    int *invTable = nullptr, *table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 1 << 16, saturation = 1 << 16;
    // Into YUV or grey the scaler tells nothing back: its tables are then the defaults.
    if (SwScaleHlpr::sws_getColorspaceDetails(AScaler, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast,
                                              &saturation) < 0) {
        invTable = table = const_cast<int*>(SwScaleHlpr::sws_getCoefficients(SWS_CS_DEFAULT));
        srcRange = 0;
        dstRange = IsJpegFormat(ATarget) ? 1 : 0;
    }
    if (srcRange && (dstRange || !AKeepRange))
        return;
    SwScaleHlpr::sws_setColorspaceDetails(AScaler, invTable, 1, table, AKeepRange ? 1 : dstRange, brightness, contrast,
                                          saturation);
}

// Scales (and converts) APicture into ATarget's size and format, by AScaler (kept for the next).
void ScaleInto(TSwsPtr& AScaler, const AVFrame* APicture, AVFrame* ATarget, unsigned AScalerFlags,
               bool AKeepRange = false)
{
    AScaler.reset(SwScaleHlpr::sws_getCachedContext(
        AScaler.release(), APicture->width, APicture->height, static_cast<AVPixelFormat>(APicture->format),
        ATarget->width, ATarget->height, static_cast<AVPixelFormat>(ATarget->format), static_cast<int>(AScalerFlags),
        nullptr, nullptr, nullptr));
    if (!AScaler)
        throw FFMpegException("Cannot get resampling context");
    TellRange(AScaler.get(), APicture, static_cast<AVPixelFormat>(ATarget->format), AKeepRange);
    SwScaleHlpr::sws_scale(AScaler.get(), APicture->data, APicture->linesize, 0, APicture->height, ATarget->data,
                           ATarget->linesize);
}

// APicture in AFormat, same size, by AConversion's scaler.
const AVFrame* Converted(TPictureConversion& AConversion, const AVFrame* APicture, AVPixelFormat AFormat,
                         unsigned AScalerFlags)
{
    AVFrame* out = WritablePicture(AConversion.Picture, AFormat, APicture->width, APicture->height, "av_malloc fail");
    ScaleInto(AConversion.Scaler, APicture, out, AScalerFlags, true);
    AVUtilHlpr::av_frame_copy_props(out, APicture);
    return out;
}

// The picture deinterlaced into planes of its own; a format the deinterlacer does not read is
// converted into one it reads first.
void DeinterlaceInPlace(TPictureConversion& AConversion, AVFrame* APicture, unsigned AScalerFlags)
{
    TFramePtr out = NewFrame();
    if (!out)
        throw FFMpegException("av_malloc fail");
    out->format = APicture->format;
    out->width = APicture->width;
    out->height = APicture->height;
    if (AVUtilHlpr::av_frame_get_buffer(out.get(), 0) < 0)
        throw FFMpegException("av_malloc fail");
    if (!picture::DeinterlacePicture(out.get(), APicture)) {
        const auto format = static_cast<AVPixelFormat>(APicture->format);
        const AVFrame* source = Converted(AConversion, APicture, picture::WorkingFormat(format), AScalerFlags);
        AVUtilHlpr::av_frame_unref(out.get());
        out->format = source->format;
        out->width = source->width;
        out->height = source->height;
        if (AVUtilHlpr::av_frame_get_buffer(out.get(), 0) < 0)
            throw FFMpegException("av_malloc fail");
        if (!picture::DeinterlacePicture(out.get(), source))
            throw FFMpegException("error deinterlacing picture");
    }
    AVUtilHlpr::av_frame_copy_props(out.get(), APicture);
    AVUtilHlpr::av_frame_unref(APicture);
    AVUtilHlpr::av_frame_move_ref(APicture, out.get());
}

// The decoded picture's area that the crop keeps, as coded: a view of its planes, or of a copy in
// a format that the crop and the turn both work on when the decoded one is not such a format (or
// the bands cut through its chroma samples).
const AVFrame* CodedArea(TCustomFFmpegHlpr& AJob, TOutputStreamInfo& AOutput, TInputStreamInfo& AInput,
                         const AVFrame* APicture)
{
    const picture::TOrientation& orientation = AInput.Orientation;
    const auto format = static_cast<AVPixelFormat>(APicture->format);
    const auto convert = [&] {
        return Converted(AInput.StepConversion, APicture, picture::WorkingFormat(format), AJob.ScalerFlags);
    };
    const AVFrame* source = APicture;
    if (!orientation.Upright() && picture::TurnedFormat(format, orientation) == AV_PIX_FMT_NONE)
        source = convert();
    if (!AOutput.VideoCrop)
        return source;
    const picture::TBands bands =
        picture::CodedBands(orientation, {AOutput.TopBand, AOutput.LeftBand, AJob.CropBottom, AJob.CropRight});
    AVFrame* view = Scratch(AOutput.CropView).get();
    const auto crop = [&](const AVFrame* AFrom) {
        if (AVUtilHlpr::av_frame_ref(view, AFrom) < 0)
            throw FFMpegException("av_malloc fail");
        if (picture::CropPicture(view, bands.Top, bands.Left, bands.Bottom, bands.Right))
            return true;
        AVUtilHlpr::av_frame_unref(view);
        return false;
    };
    if (!crop(source) && (source != APicture || !crop(convert())))
        throw FFMpegException("error cropping picture");
    return view;
}

// Writes APicture turned upright into ATarget (a picture, or a view into one, of the upright size
// and format).
void TurnInto(AVFrame* ATarget, const AVFrame* APicture, const picture::TOrientation& AOrientation)
{
    if (!picture::TurnPicture(ATarget, APicture, AOrientation))
        throw FFMpegException("error turning picture");
}

// APicture turned upright into the input's TurnedPicture, with its properties.
const AVFrame* Upright(TInputStreamInfo& AInput, const AVFrame* APicture)
{
    const picture::TOrientation& orientation = AInput.Orientation;
    int width = APicture->width, height = APicture->height;
    picture::DisplayedSize(orientation, width, height);
    const AVPixelFormat turned = picture::TurnedFormat(static_cast<AVPixelFormat>(APicture->format), orientation);
    AVFrame* upright = WritablePicture(AInput.TurnedPicture, turned, width, height, "av_malloc fail");
    TurnInto(upright, APicture, orientation);
    AVUtilHlpr::av_frame_copy_props(upright, APicture);
    upright->sample_aspect_ratio = picture::DisplayedSampleAspect(orientation, APicture->sample_aspect_ratio);
    return upright;
}

// The decoded picture as the encoder takes it: turned upright, cropped, scaled and padded. Each
// pixel is written once where it can be: a turn goes straight into the pad bands' inside when
// nothing is scaled, and a crop keeps the turn to the area it keeps. A step that fails raises,
// with its reason.
const AVFrame* ShapePicture(TCustomFFmpegHlpr& AJob, TOutputStreamInfo& AOutput, TInputStreamInfo& AInput,
                            const AVFrame* APicture)
{
    const AVCodecContext* enc = AOutput.Encoder;
    const picture::TOrientation& orientation = AInput.Orientation;
    const bool turn = !orientation.Upright();
    const AVFrame* coded = CodedArea(AJob, AOutput, AInput, APicture);
    int width = coded->width, height = coded->height;
    picture::DisplayedSize(orientation, width, height);
    const auto codedFormat = static_cast<AVPixelFormat>(coded->format);
    const AVPixelFormat format = turn ? picture::TurnedFormat(codedFormat, orientation) : codedFormat;

    const picture::TBands pads =
        AOutput.VideoPad ? picture::TBands{AOutput.PadTop, AOutput.PadLeft, AOutput.PadBottom, AOutput.PadRight}
                         : picture::TBands{};
    // The bands are painted in the encoder's format, or in one that takes them, converted after.
    const bool ownCanvas =
        AOutput.VideoPad && !picture::CanPad(enc->pix_fmt, enc->width, enc->height, pads);
    const AVPixelFormat canvasFormat = ownCanvas ? picture::WorkingFormat(enc->pix_fmt) : enc->pix_fmt;
    // Frames may change size mid-stream, so this is looked at for every picture.
    const bool scale = AOutput.VideoResample || width != enc->width - pads.Left - pads.Right ||
                       height != enc->height - pads.Top - pads.Bottom || format != canvasFormat;
    if (!AOutput.VideoPad && !scale)
        return turn ? Upright(AInput, coded) : coded;

    AVFrame* canvas = ownCanvas ? WritablePicture(AOutput.PadCanvas, canvasFormat, enc->width, enc->height,
                                                  "Cannot allocate temp picture, check pix fmt")
                                : WritableTempPicture(AOutput);
    AVFrame* inner = canvas;
    if (AOutput.VideoPad) {
        inner = Scratch(AOutput.InnerView).get();
        if (AVUtilHlpr::av_frame_ref(inner, canvas) < 0)
            throw FFMpegException("av_malloc fail");
        if (!picture::CropPicture(inner, pads.Top, pads.Left, pads.Bottom, pads.Right))
            throw FFMpegException("error padding picture");
    }
    if (scale)
        ScaleInto(AOutput.ScaleContext, turn ? Upright(AInput, coded) : coded, inner, AJob.ScalerFlags);
    else if (turn)
        TurnInto(inner, coded, orientation);
    else if (!picture::CopyPicture(inner, coded))
        throw FFMpegException("error padding picture");
    if (inner != canvas)
        AVUtilHlpr::av_frame_unref(inner);
    if (AOutput.VideoPad &&
        !picture::PadPicture(canvas, nullptr, pads.Top, pads.Bottom, pads.Left, pads.Right, AJob.PadColor))
        throw FFMpegException("error padding picture");
    if (!ownCanvas)
        return canvas;
    AVFrame* target = WritableTempPicture(AOutput);
    ScaleInto(AOutput.PadScaler, canvas, target, AJob.ScalerFlags);
    return target;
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

void TCustomFFmpegHlpr::PreprocessPicture(TInputStreamInfo* AInputStream, AVFrame* APicture)
{
    if (!APicture)
        return;
    // The fields are rows of the coded picture: deinterlaced before video output turns it.
    if (!Deinterlace)
        return;
    TPictureConversion own;
    DeinterlaceInPlace(AInputStream ? AInputStream->DeinterlaceConversion : own, APicture, ScalerFlags);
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

// The frames of the output's grid that begin before AEnd (microseconds on the input clock) and
// are still to come; INT64_MAX for an end that is not set.
int64_t GridFramesBefore(const TCustomFFmpegHlpr& AJob, const TOutputStreamInfo& AOutput, int64_t AEnd)
{
    const AVRational tb = AOutput.Encoder->time_base;
    if (AEnd == INT64_MAX || tb.num <= 0 || tb.den <= 0)
        return INT64_MAX;
    // On the clock the frames count on: from the start time.
    const int64_t span = AEnd - AJob.StartTime;
    if (span <= 0)
        return 0;
    // Frames 0 .. n-1 begin before the end: n is the end in frames, rounded up.
    return AVUtilHlpr::av_rescale_rnd(span, tb.den, int64_t{tb.num} * AV_TIME_BASE, AV_ROUND_UP) - AOutput.SyncOpts;
}

// The frames an output stream may still take: no more than the frame limit, and none whose place on
// the output's frame grid lies at or past the end of the recording time. A picture is shown until the
// next one's time, so the last picture of a cut would otherwise fill a frame after the cut's end (a
// 30 fps picture at 1.967 s of a 2 s cut is due at 25 fps frame 49.17 and shows in frame 50, at 2 s).
int64_t FramesLeft(const TCustomFFmpegHlpr& AJob, const TOutputStreamInfo& AOutput)
{
    const int64_t left = int64_t{AJob.MaxFrames[AVMEDIA_TYPE_VIDEO]} - AOutput.FrameNumber;
    return std::min(left, GridFramesBefore(AJob, AOutput, runstage::OutputWindow(AJob).End));
}

// The frames that one picture may still fill: up to the end of its input's pictures (the longest
// the input can last), however far a timestamp lies, and its own first frame whatever the end, so
// that an input that goes on past the length its header gives loses no picture (AShown: it has
// had that frame).
int64_t FramesToFill(const TCustomFFmpegHlpr& AJob, const TOutputStreamInfo& AOutput, bool AShown)
{
    const auto source = static_cast<size_t>(AOutput.SourceIndex);
    const auto file = source < AJob.InputStreams.size() ? static_cast<size_t>(AJob.InputStreams[source]->FileIndex)
                                                        : AJob.FileTable.size();
    const int64_t end = file < AJob.FileTable.size() ? AJob.FileTable[file].PictureEnd : INT64_MAX;
    return std::max<int64_t>(AShown ? 0 : 1, GridFramesBefore(AJob, AOutput, end));
}

}  // namespace

void TCustomFFmpegHlpr::EncodeVideoCopies(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream,
                                          const AVFrame* APicture, int ACopies, int& AFrameSize)
{
    TOutputStreamInfo& os = *AOutputStream;
    AVCodecContext* enc = os.Encoder;
    ACopies = static_cast<int>(std::min<int64_t>(ACopies, FramesLeft(*this, os)));
    // A picture may be repeated for long (a long gap in the input): a stop ends the repeats, and
    // the progress reports go on meanwhile.
    for (int i = 0; i < ACopies && !StopRequested; ++i) {
        if (i > 0)
            runstage::ReportWhenDue(*this);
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
    if (!APicture || !enc || !AInputStream)
        return;

    const TVideoSlots slots = PlanVideoSlots(*this, os, SyncInputTime(AOutputStream) / av_q2d(enc->time_base));
    const int before = static_cast<int>(std::min<int64_t>(slots.Before, FramesToFill(*this, os, os.KeptShown)));
    if (before > 0) {
        EncodeVideoCopies(AOutputFile, AOutputStream, os.KeptPicture.get(), before, AFrameSize);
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
    copies = static_cast<int>(std::min({int64_t{copies}, FramesLeft(*this, os), FramesToFill(*this, os, false)}));
    if (copies <= 0)
        return;

    const AVFrame* final = ShapePicture(*this, os, *AInputStream, APicture);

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
