// Transcode's set-up: the run's per-stream records, the source of every output stream, stream copy
// or encoder parameters, two-pass statistics files, the codecs opened under CodecLock, and the
// output headers.
#include <algorithm>
#include <cstring>

#include "engine/job/Picture.h"
#include "engine/job/RunStages.h"

namespace {

// What the output setup made for stream AStream of output file AFile; null when nothing.
TCustomFFmpegHlpr::TOutputStreamSetup* OutputSetupOf(TCustomFFmpegHlpr& AJob, int AFile, int AStream)
{
    auto& setups = AJob.OutputStreamSetups[AFile];
    return AStream < static_cast<int>(setups.size()) ? &setups[AStream] : nullptr;
}

// A stream's language now lives in its metadata.
void CopyLanguage(AVStream* AOutput, const AVStream* ASource)
{
    const AVDictionaryEntry* own = AVUtilHlpr::av_dict_get(AOutput->metadata, "language", nullptr, 0);
    if (own && own->value[0])
        return;
    const AVDictionaryEntry* src = AVUtilHlpr::av_dict_get(ASource->metadata, "language", nullptr, 0);
    if (!src || !src->value[0])
        return;
    char lang[4];
    AVUtilHlpr::av_strlcpy(lang, src->value, sizeof lang);
    AVUtilHlpr::av_dict_set(&AOutput->metadata, "language", lang, 0);
}

// Side data that the muxer reads from the stream (the coded-picture-buffer properties, by which
// the program-stream muxers size their buffers and the mux rate), copied onto the output stream.
void CopyStreamSideData(AVStream* AOutput, const AVPacketSideData* AData, int ACount)
{
    for (int i = 0; i < ACount; ++i) {
        uint8_t* dst = AVFormatHlpr::av_stream_new_side_data(AOutput, AData[i].type, AData[i].size);
        if (!dst)
            throw FFMpegException("av_mallocz fail");
        std::memcpy(dst, AData[i].data, AData[i].size);
    }
}

// 32-bit FNV-1a: a short stable key for a file name.
uint32_t NameKey(const std::string& AText)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : AText) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

}  // namespace

void TCustomFFmpegHlpr::Transcode(TOutputContextPtr* AOutputFiles, int ANbOutputFiles, TInputContextPtr* AInputFiles,
                                  int ANbInputFiles)
{
    RunOutputFiles = AOutputFiles;
    RunOutputFileCount = ANbOutputFiles;
    RunInputFiles = AInputFiles;
    RunInputFileCount = ANbInputFiles;
    InputFailed = false;
    try {
        runstage::SetUp(*this);
        runstage::Loop(*this);
        runstage::EndOfRun(*this);
    } catch (...) {
        runstage::NoteOutputMedia(*this);
        ReleaseRunState();
        throw;
    }
}

// ---- the set-up ----

namespace runstage {

AVMediaType OutputType(const TOutputStreamInfo& AOutput)
{
    if (AOutput.Encoder && AOutput.Encoder->codec_type != AVMEDIA_TYPE_UNKNOWN)
        return AOutput.Encoder->codec_type;
    return AOutput.Stream->codecpar->codec_type;
}

AVFormatContext* OutputFile(const TCustomFFmpegHlpr& AJob, const TOutputStreamInfo& AOutput)
{
    return AJob.RunOutputFiles[AOutput.FileIndex].get();
}

AVRational FrameDuration(const AVStream* AStream, const AVCodecContext* ADecoder)
{
    if (ADecoder && ADecoder->framerate.num > 0 && ADecoder->framerate.den > 0)
        return av_inv_q(ADecoder->framerate);
    if (AStream->avg_frame_rate.num > 0 && AStream->avg_frame_rate.den > 0)
        return av_inv_q(AStream->avg_frame_rate);
    if (AStream->r_frame_rate.num > 0 && AStream->r_frame_rate.den > 0)
        return av_inv_q(AStream->r_frame_rate);
    return {0, 1};
}

namespace {

void BuildInputStreams(TCustomFFmpegHlpr& AJob)
{
    int total = 0;
    AJob.FileTable.assign(AJob.RunInputFileCount, TInputFileInfo{});
    for (int f = 0; f < AJob.RunInputFileCount; ++f) {
        AVFormatContext* ic = AJob.RunInputFiles[f].get();
        AJob.FileTable[f].FirstStream = total;
        AJob.FileTable[f].StreamCount = static_cast<int>(ic->nb_streams);
        total += static_cast<int>(ic->nb_streams);
    }
    AJob.InputStreams.clear();
    AJob.InputStreams.reserve(total);
    for (int f = 0; f < AJob.RunInputFileCount; ++f) {
        AVFormatContext* ic = AJob.RunInputFiles[f].get();
        for (unsigned s = 0; s < ic->nb_streams; ++s) {
            auto is = std::make_unique<TInputStreamInfo>();
            is->FileIndex = f;
            is->StreamIndex = static_cast<int>(s);
            is->Stream = ic->streams[s];
            is->Discard = 1;
            // The input setup made the decoder context; the run takes it over.
            auto& setups = AJob.InputStreamSetups[f];
            if (s < setups.size() && setups[s].Decoder) {
                is->Decoder = std::move(setups[s].Decoder);
                is->RateEmu = setups[s].RateEmu;
            } else {
                is->Decoder.reset(AVCodecHlpr::avcodec_alloc_context3(nullptr));
                if (is->Decoder &&
                    AVCodecHlpr::avcodec_parameters_to_context(is->Decoder.get(), is->Stream->codecpar) < 0)
                    is->Decoder.reset();
                if (is->Decoder) {
                    is->Decoder->pkt_timebase = is->Stream->time_base;
                    is->Decoder->thread_count = AJob.ThreadCount;
                }
            }
            is->DecodedFrame = NewFrame();
            if (!is->Decoder || !is->DecodedFrame)
                throw FFMpegException("av_mallocz fail");
            if (is->Decoder->framerate.num <= 0)
                is->Decoder->framerate = is->Stream->avg_frame_rate;
            if (is->Decoder->codec_type == AVMEDIA_TYPE_VIDEO)
                is->Orientation = picture::StreamOrientation(is->Stream);
            if (is->RateEmu) {
                is->RateEmuStart = AVUtilHlpr::av_gettime_relative();
                is->RateEmuFrames = 0;
            }
            AJob.InputStreams.push_back(std::move(is));
        }
    }
}

void BuildOutputStreams(TCustomFFmpegHlpr& AJob)
{
    int total = 0;
    for (int k = 0; k < AJob.RunOutputFileCount; ++k) {
        const AVFormatContext* oc = AJob.RunOutputFiles[k].get();
        if (oc->nb_streams == 0)
            throw FFMpegException("Output file does not contain any stream");
        total += static_cast<int>(oc->nb_streams);
    }
    AJob.OutputStreams.clear();
    AJob.OutputStreams.reserve(total);
    for (int k = 0; k < AJob.RunOutputFileCount; ++k) {
        AVFormatContext* oc = AJob.RunOutputFiles[k].get();
        for (unsigned i = 0; i < oc->nb_streams; ++i) {
            auto os = std::make_unique<TOutputStreamInfo>();
            os->FileIndex = k;
            os->StreamIndex = static_cast<int>(i);
            os->Stream = oc->streams[i];
            if (auto* setup = OutputSetupOf(AJob, k, static_cast<int>(i))) {
                os->Encoder = setup->Encoder.get();
                os->StreamCopy = setup->StreamCopy;
            }
            AJob.OutputStreams.push_back(std::move(os));
        }
    }
}

void ChooseSources(TCustomFFmpegHlpr& AJob)
{
    const int count = static_cast<int>(AJob.InputStreams.size());
    for (auto& os : AJob.OutputStreams) {
        const AVMediaType type = OutputType(*os);
        int source = -1;
        if (AJob.ProgramId != 0) {
            source = AJob.FindProgramStream(AJob.ProgramId, type);
        } else {
            const auto ofType = [&](int n) {
                return TCustomFFmpegHlpr::InputMediaType(AJob.InputStreams[n]->Stream) == type;
            };
            for (int n = 0; n < count && source < 0; ++n)
                if (AJob.InputStreams[n]->Discard == 1 && ofType(n))
                    source = n;
            // Several output streams of one type may share the last input stream of that type.
            for (int n = count - 1; n >= 0 && source < 0; --n)
                if (ofType(n))
                    source = n;
        }
        if (source < 0)
            throw FFMpegException("Could not find input stream matching output stream #%d.%d", os->FileIndex,
                                  os->StreamIndex);
        os->SourceIndex = source;
        AJob.InputStreams[source]->Discard = 0;
    }
}

// A time base for a copied stream: the frame duration when the container's unit is finer than a
// millisecond, else the container's unit.
AVRational CopyTimeBase(const TInputStreamInfo& ASource)
{
    const AVStream* st = ASource.Stream;
    const AVRational r = st->r_frame_rate;
    if (r.num > 0 && r.den > 0) {
        const AVRational frame = av_inv_q(r);
        if (av_q2d(frame) > av_q2d(st->time_base) && av_q2d(st->time_base) < 0.001)
            return frame;
    }
    return st->time_base;
}

void PrepareStreamCopy(TOutputStreamInfo& AOutput, const TInputStreamInfo& ASource, const AVOutputFormat* AFormat)
{
    AVCodecParameters* par = AOutput.Stream->codecpar;
    const AVCodecParameters* in = ASource.Stream->codecpar;
    const uint32_t ownTag = par->codec_tag;
    if (AVCodecHlpr::avcodec_parameters_copy(par, in) < 0)
        throw FFMpegException("av_mallocz fail");
    if (ownTag != 0) {
        par->codec_tag = ownTag;
    } else {
        // The input's tag is kept when the output format knows it as this very codec (a tag that
        // names another codec there makes the muxer refuse the header), or knows no tag for it.
        const AVCodecTag* const* tags = AFormat->codec_tag;
        const bool keep = !tags || AVFormatHlpr::av_codec_get_id(tags, in->codec_tag) == in->codec_id ||
                          AVFormatHlpr::av_codec_get_tag(tags, in->codec_id) == 0;
        par->codec_tag = keep ? in->codec_tag : 0;
    }
    const AVRational tb = CopyTimeBase(ASource);
    AOutput.Stream->time_base = tb;
    switch (par->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        if ((par->block_align == 1 && par->codec_id == AV_CODEC_ID_MP3) || par->codec_id == AV_CODEC_ID_AC3)
            par->block_align = 0;
        break;
    case AVMEDIA_TYPE_VIDEO: {
        const AVRational sar =
            ASource.Stream->sample_aspect_ratio.num ? ASource.Stream->sample_aspect_ratio : in->sample_aspect_ratio;
        par->sample_aspect_ratio = sar;
        AOutput.Stream->sample_aspect_ratio = sar;
        AOutput.Stream->avg_frame_rate = ASource.Stream->avg_frame_rate;
        AOutput.Stream->r_frame_rate = ASource.Stream->r_frame_rate;
        break;
    }
    case AVMEDIA_TYPE_SUBTITLE: break;
    default: throw FFMpegException("invalid codec_type of output stream");
    }
    // The context mirrors the copied parameters, so reports read one place for every stream.
    if (AOutput.Encoder) {
        AVCodecHlpr::avcodec_parameters_to_context(AOutput.Encoder, par);
        AOutput.Encoder->time_base = tb;
    }
    CopyStreamSideData(AOutput.Stream, ASource.Stream->side_data, ASource.Stream->nb_side_data);
    AOutput.CopyFrame = NewFrame();
    AOutput.EncodingNeeded = 0;
}

void AllocPicture(TFramePtr& APicture, int AFormat, int AWidth, int AHeight, const char* AFailure)
{
    APicture = NewFrame();
    if (!APicture)
        throw FFMpegException(AFailure);
    APicture->format = AFormat;
    APicture->width = AWidth;
    APicture->height = AHeight;
    if (AFormat < 0 || AWidth <= 0 || AHeight <= 0 || AVUtilHlpr::av_frame_get_buffer(APicture.get(), 32) < 0)
        throw FFMpegException(AFailure);
}

// The bands must leave a picture on both sides of the scaler: the crop inside the upright
// decoded picture (ASourceWidth x ASourceHeight), the pads inside the encoded one. Summed in 64
// bits, so bands near the 32-bit limit cannot wrap into a small size that passes and is then
// written far past its buffer.
void CheckBands(const AVCodecContext* AEnc, int ASourceWidth, int ASourceHeight, int64_t ACropW, int64_t ACropH,
                int64_t APadW, int64_t APadH)
{
    if (ACropW > 0 && ACropW >= ASourceWidth)
        throw FFMpegException(
            "Horizontal crop dimensions are outside the range of the original image.\nRemember to crop first and scale second.");
    if (ACropH > 0 && ACropH >= ASourceHeight)
        throw FFMpegException(
            "Vertical crop dimensions are outside the range of the original image.\nRemember to crop first and scale second.");
    const int64_t innerW = AEnc->width - APadW, innerH = AEnc->height - APadH;
    if ((APadW > 0 || APadH > 0) && (innerW <= 0 || innerH <= 0))
        picture::RaiseInvalidSize(innerW, innerH);
}

// A display matrix that the engine does not turn by goes on to the encoded stream, for the
// containers that hold one; a turned picture needs none.
void KeepDisplayMatrix(TOutputStreamInfo& AOutput, const TInputStreamInfo& ASource)
{
    bool keep = false;
    picture::StreamOrientation(ASource.Stream, &keep);
    const int32_t* matrix = picture::StreamDisplayMatrix(ASource.Stream);
    if (!keep || !matrix || picture::StreamDisplayMatrix(AOutput.Stream))
        return;
    uint8_t* dst =
        AVFormatHlpr::av_stream_new_side_data(AOutput.Stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
    if (!dst)
        throw FFMpegException("av_mallocz fail");
    std::memcpy(dst, matrix, 9 * sizeof(int32_t));
}

void PrepareVideoEncoder(TCustomFFmpegHlpr& AJob, TOutputStreamInfo& AOutput, const TInputStreamInfo& ASource)
{
    AVCodecContext* enc = AOutput.Encoder;
    const AVCodecContext* dec = ASource.Decoder.get();
    // The decoded picture as it reaches the crop: turned upright.
    int srcW = dec->width, srcH = dec->height;
    picture::DisplayedSize(ASource.Orientation, srcW, srcH);
    const AVPixelFormat srcFormat = picture::UprightFormat(dec->pix_fmt, ASource.Orientation);
    const int64_t cropW = int64_t{AJob.CropLeft} + AJob.CropRight, cropH = int64_t{AJob.CropTop} + AJob.CropBottom;
    const int64_t padW = int64_t{AJob.PadLeft} + AJob.PadRight, padH = int64_t{AJob.PadTop} + AJob.PadBottom;
    CheckBands(enc, srcW, srcH, cropW, cropH, padW, padH);
    KeepDisplayMatrix(AOutput, ASource);
    AOutput.VideoCrop = cropW + cropH != 0;
    AOutput.VideoPad = padW + padH != 0;
    AOutput.VideoResample =
        enc->width != srcW - cropW + padW || enc->height != srcH - cropH + padH || enc->pix_fmt != srcFormat;
    // Samples that reach the encoder as decoded keep their range (a monochrome camera's full-range
    // grey); the scaler gives the encoder's format its own.
    if (!AOutput.VideoResample && enc->pix_fmt == dec->pix_fmt)
        enc->color_range = dec->color_range;
    if (AOutput.VideoCrop) {
        AOutput.TopBand = AJob.CropTop;
        AOutput.LeftBand = AJob.CropLeft;
    }
    if (AOutput.VideoPad) {
        AOutput.PadTop = AJob.PadTop;
        AOutput.PadBottom = AJob.PadBottom;
        AOutput.PadLeft = AJob.PadLeft;
        AOutput.PadRight = AJob.PadRight;
        if (!AOutput.VideoResample)
            AllocPicture(AOutput.TempPicture, enc->pix_fmt, enc->width, enc->height, "avpicture_alloc fail");
    }
    if (AOutput.VideoResample) {
        AllocPicture(AOutput.TempPicture, enc->pix_fmt, enc->width, enc->height,
                     "Cannot allocate temp picture, check pix fmt");
        int64_t flags = AJob.ScalerFlags;
        if (AJob.SwsOpts && AVUtilHlpr::av_opt_get_int(AJob.SwsOpts.get(), "sws_flags", 0, &flags) >= 0)
            AJob.ScalerFlags = static_cast<unsigned>(flags);
        // A decoder whose picture format is not known yet gets its scaler on the first picture.
        if (srcFormat != AV_PIX_FMT_NONE) {
            AOutput.ScaleContext.reset(SwScaleHlpr::sws_getContext(
                static_cast<int>(srcW - cropW), static_cast<int>(srcH - cropH), srcFormat,
                static_cast<int>(enc->width - padW), static_cast<int>(enc->height - padH), enc->pix_fmt,
                static_cast<int>(AJob.ScalerFlags), nullptr, nullptr, nullptr));
            if (!AOutput.ScaleContext)
                throw FFMpegException("Cannot get resampling context");
        }
    }
}

void PrepareEncoder(TCustomFFmpegHlpr& AJob, TOutputStreamInfo& AOutput, TInputStreamInfo& ASource)
{
    if (!AOutput.Encoder)
        throw FFMpegException("invalid codec_type of output stream");
    switch (AOutput.Encoder->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        AOutput.Fifo.reset(AVUtilHlpr::av_fifo_alloc2(1024, 1, AV_FIFO_FLAG_AUTO_GROW));
        if (!AOutput.Fifo)
            throw FFMpegException("av_fifo_init fail");
        AOutput.AudioResample = AOutput.Encoder->sample_rate != ASource.Decoder->sample_rate || AJob.AudioSyncMethod > 1;
        // The decoder's request_channels is gone: the channel mix happens in the resampler.
        break;
    case AVMEDIA_TYPE_VIDEO: PrepareVideoEncoder(AJob, AOutput, ASource); break;
    case AVMEDIA_TYPE_SUBTITLE:
        // 5.1's subtitle encoders refuse to open without one; subtitle times are milliseconds.
        if (AOutput.Encoder->time_base.num <= 0 || AOutput.Encoder->time_base.den <= 0)
            AOutput.Encoder->time_base = AVRational{1, 1000};
        break;
    default: throw FFMpegException("invalid codec_type of output stream");
    }
    AOutput.EncodingNeeded = 1;
    ASource.DecodingNeeded = 1;
}

// The statistics files of a two-pass encode. Without a "passlogfile" prefix the name carries a key
// of the input file, so jobs that run two-pass encodes of different inputs at once keep apart.
void OpenPassLogFile(TCustomFFmpegHlpr& AJob, TOutputStreamInfo& AOutput, int ANumber)
{
    AVCodecContext* enc = AOutput.Encoder;
    std::string prefix = AJob.PassLogFileName;
    if (prefix.empty()) {
        char key[16];
        const std::string input = AJob.RunInputFileCount > 0 ? AJob.RunInputFiles[0]->url : "";
        MyUtilHlpr::my_snprintf(key, sizeof key, "%08x", NameKey(input));
        prefix = std::string("ffmpeg2pass-") + key;
    }
    std::string name = prefix + "-" + std::to_string(ANumber) + ".log";
    if (name.size() >= 1024)
        name.resize(1023);
    AOutput.PassLogName = name;
    if (enc->flags & AV_CODEC_FLAG_PASS1) {
        AOutput.LogFile.reset(MyUtilHlpr::my_fopen(name.c_str(), "w"));
        if (!AOutput.LogFile)
            throw FFMpegException("creat file fail: " + name);
        return;
    }
    TMyFilePtr f(MyUtilHlpr::my_fopen(name.c_str(), "r"));
    if (!f)
        throw FFMpegException("creat open fail: " + name);
    MyUtilHlpr::my_fseek(f.get(), 0, SEEK_END);
    const long size = MyUtilHlpr::my_ftell(f.get());
    MyUtilHlpr::my_fseek(f.get(), 0, SEEK_SET);
    // A size that cannot be told is no readable statistics file.
    if (size < 0)
        throw FFMpegException("creat open fail: " + name);
    char* buf = static_cast<char*>(AVUtilHlpr::av_malloc(static_cast<size_t>(size) + 1));
    if (!buf)
        throw FFMpegException("Could not allocate log buffer");
    const size_t got = MyUtilHlpr::my_fread(buf, 1, static_cast<size_t>(size), f.get());
    buf[got] = 0;
    AVUtilHlpr::av_freep(&enc->stats_in);
    enc->stats_in = buf;
}

void PrepareParameters(TCustomFFmpegHlpr& AJob)
{
    for (size_t n = 0; n < AJob.OutputStreams.size(); ++n) {
        TOutputStreamInfo& os = *AJob.OutputStreams[n];
        TInputStreamInfo& src = *AJob.InputStreams[os.SourceIndex];
        CopyLanguage(os.Stream, src.Stream);
        os.Stream->disposition = src.Stream->disposition;
        if (os.StreamCopy)
            PrepareStreamCopy(os, src, OutputFile(AJob, os)->oformat);
        else
            PrepareEncoder(AJob, os, src);
        if (os.EncodingNeeded == 1 && (os.Encoder->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)))
            OpenPassLogFile(AJob, os, static_cast<int>(n));
    }
}

// What an encoder needs that 5.1 no longer guesses: a sample format, a channel layout, a picture
// format and a time base.
void CompleteEncoder(AVCodecContext* AEnc, const AVCodec* ACodec, const AVCodecContext* ADecoder, int AChannels)
{
    if (AEnc->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (AEnc->sample_fmt == AV_SAMPLE_FMT_NONE && ACodec->sample_fmts) {
            AEnc->sample_fmt = ACodec->sample_fmts[0];
            for (const AVSampleFormat* f = ACodec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
                if (*f == AV_SAMPLE_FMT_S16)
                    AEnc->sample_fmt = AV_SAMPLE_FMT_S16;
        }
        if (AEnc->ch_layout.nb_channels == 0)
            AVUtilHlpr::av_channel_layout_default(&AEnc->ch_layout, AChannels > 0 ? AChannels : 2);
        if (AEnc->time_base.num <= 0 || AEnc->time_base.den <= 0)
            AEnc->time_base = {1, AEnc->sample_rate > 0 ? AEnc->sample_rate : 44100};
    } else if (AEnc->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (AEnc->pix_fmt == AV_PIX_FMT_NONE) {
            AEnc->pix_fmt = ADecoder ? ADecoder->pix_fmt : AV_PIX_FMT_YUV420P;
            if (ACodec->pix_fmts) {
                bool listed = false;
                for (const AVPixelFormat* p = ACodec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
                    listed = listed || *p == AEnc->pix_fmt;
                if (!listed)
                    AEnc->pix_fmt = ACodec->pix_fmts[0];
            }
        }
        if (AEnc->time_base.num <= 0 || AEnc->time_base.den <= 0)
            AEnc->time_base = {1, 25};
    }
}

void OpenDecoder(TCustomFFmpegHlpr& AJob, TInputStreamInfo& AInput)
{
    if (std::find(AJob.OpenInputCodecs.begin(), AJob.OpenInputCodecs.end(), &AInput) != AJob.OpenInputCodecs.end())
        return;
    AVCodecContext* dec = AInput.Decoder.get();
    // A decoder named for the input (several share one codec id) is the context's codec already.
    const AVCodec* codec = dec->codec ? dec->codec : AVCodecHlpr::avcodec_find_decoder(dec->codec_id);
    if (!codec)
        throw FFMpegException("Unsupported codec (id=%d) for input stream #%d.%d", static_cast<int>(dec->codec_id),
                              AInput.FileIndex, AInput.StreamIndex);
    int res;
    {
        TCodecLockGuard lock(AJob.CodecLock);
        res = AVCodecHlpr::avcodec_open2(dec, codec, nullptr);
        if (res >= 0)
            AJob.AddOpenInputCodec(&AInput);
    }
    if (res < 0)
        throw FFMpegException("Error while opening codec for input stream #%d.%d", AInput.FileIndex,
                              AInput.StreamIndex);
}

// A text subtitle encoder starts from its decoder's header (the ASS script's styles and play size,
// or the default one a text decoder makes): mov_text does not open without it, and an ASS track
// carries it. The decoder makes it when it opens, so a subtitle source opens before its encoder.
void TakeSubtitleHeader(TCustomFFmpegHlpr& AJob, TInputStreamInfo& ASource, AVCodecContext* AEnc)
{
    OpenDecoder(AJob, ASource);
    const AVCodecContext* dec = ASource.Decoder.get();
    if (!dec->subtitle_header || dec->subtitle_header_size <= 0 || AEnc->subtitle_header)
        return;
    AEnc->subtitle_header = static_cast<uint8_t*>(AVUtilHlpr::av_mallocz(dec->subtitle_header_size + 1));
    if (!AEnc->subtitle_header)
        throw FFMpegException("av_mallocz fail");
    std::memcpy(AEnc->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
    AEnc->subtitle_header_size = dec->subtitle_header_size;
}

void OpenEncoders(TCustomFFmpegHlpr& AJob)
{
    for (auto& osp : AJob.OutputStreams) {
        TOutputStreamInfo& os = *osp;
        if (os.EncodingNeeded != 1)
            continue;
        AVCodecContext* enc = os.Encoder;
        const AVCodec* codec = enc->codec ? enc->codec : AVCodecHlpr::avcodec_find_encoder(enc->codec_id);
        if (!codec)
            throw FFMpegException("Unsupported codec for output stream #%d.%d", os.FileIndex, os.StreamIndex);
        CompleteEncoder(enc, codec, AJob.InputStreams[os.SourceIndex]->Decoder.get(), AJob.AudioChannels);
        if (enc->codec_type == AVMEDIA_TYPE_SUBTITLE)
            TakeSubtitleHeader(AJob, *AJob.InputStreams[os.SourceIndex], enc);
        AVDictionary* opts = AJob.NewCodecOptions(enc->codec_type);
        // libx264 keeps its own statistics file; it is told the same name.
        if (!os.PassLogName.empty() && std::strcmp(codec->name, "libx264") == 0)
            AVUtilHlpr::av_dict_set(&opts, "stats", os.PassLogName.c_str(), 0);
        int res;
        {
            TCodecLockGuard lock(AJob.CodecLock);
            res = AVCodecHlpr::avcodec_open2(enc, codec, &opts);
            if (res >= 0)
                AJob.AddOpenOutputCodec(&os);
        }
        AVUtilHlpr::av_dict_free(&opts);
        if (res < 0)
            throw FFMpegException(
                "Error while opening codec for output stream #%d.%d - maybe incorrect parameters such as bit_rate, "
                "rate, width or height",
                os.FileIndex, os.StreamIndex);
        AVCodecHlpr::avcodec_parameters_from_context(os.Stream->codecpar, enc);
        CopyStreamSideData(os.Stream, enc->coded_side_data, enc->nb_coded_side_data);
        os.Stream->time_base = enc->time_base;
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO && os.Stream->avg_frame_rate.num == 0)
            os.Stream->avg_frame_rate = av_inv_q(enc->time_base);
        AJob.ExtraSize += static_cast<int64_t>(enc->extradata_size);
    }
}

void OpenDecoders(TCustomFFmpegHlpr& AJob)
{
    for (auto& is : AJob.InputStreams)
        if (is->DecodingNeeded == 1)
            OpenDecoder(AJob, *is);
}

void LogStreamMapping(TCustomFFmpegHlpr& AJob)
{
    if (!AJob.LogWanted(0))
        return;
    AJob.Log(1, "Stream mapping:", 0);
    for (const auto& os : AJob.OutputStreams) {
        const TInputStreamInfo& src = *AJob.InputStreams[os->SourceIndex];
        AJob.Log(1, Format("  Stream #%d.%d -> #%d.%d", src.FileIndex, src.StreamIndex, os->FileIndex, os->StreamIndex),
                 0);
    }
}

void WriteHeaders(TCustomFFmpegHlpr& AJob)
{
    for (int k = 0; k < AJob.RunOutputFileCount; ++k) {
        AVDictionary* opts = AJob.NewMuxerOptions();
        const int res = AVFormatHlpr::avformat_write_header(AJob.RunOutputFiles[k].get(), &opts);
        AVUtilHlpr::av_dict_free(&opts);
        if (res < 0)
            throw FFMpegException("Could not write header for output file #%d (incorrect codec parameters ?): %s", k,
                                  AVErrorText(res));
    }
}

void LogSdp(TCustomFFmpegHlpr& AJob)
{
    if (!AJob.LogWanted() || AJob.RunOutputFileCount <= 0)
        return;
    std::vector<AVFormatContext*> files;
    for (int k = 0; k < AJob.RunOutputFileCount; ++k) {
        AVFormatContext* oc = AJob.RunOutputFiles[k].get();
        if (std::strcmp(oc->oformat->name, "rtp") != 0)
            return;
        files.push_back(oc);
    }
    char sdp[2048] = {};
    AVFormatHlpr::av_sdp_create(files.data(), static_cast<int>(files.size()), sdp, sizeof sdp);
    std::string text = sdp;
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    AJob.Log(1, "SDP: " + std::string(first, text.end()), TCustomFFmpegHlpr::LogAlways);
}

}  // namespace

void SetUp(TCustomFFmpegHlpr& AJob)
{
    BuildInputStreams(AJob);
    BuildOutputStreams(AJob);
    ChooseSources(AJob);
    PrepareParameters(AJob);
    for (auto& os : AJob.OutputStreams)
        if (os->EncodingNeeded == 1)
            AVCodecHlpr::avcodec_parameters_from_context(os->Stream->codecpar, os->Encoder);
    for (int k = 0; k < AJob.RunOutputFileCount; ++k) {
        AVFormatContext* oc = AJob.RunOutputFiles[k].get();
        AVFormatHlpr::av_dump_format(oc, k, oc->url, 1);
    }
    LogStreamMapping(AJob);
    OpenEncoders(AJob);
    OpenDecoders(AJob);
    for (auto& is : AJob.InputStreams) {
        is->Pts = 0;
        is->NextPts = AV_NOPTS_VALUE;
        is->InitialSyncPending = 1;
    }
    WriteHeaders(AJob);
    for (auto& os : AJob.OutputStreams)
        os->OutputPts = 0;
    LogSdp(AJob);
    AJob.TimerStart = AVUtilHlpr::av_gettime_relative();
}

}  // namespace runstage
