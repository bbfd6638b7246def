// The job's output: the muxer context with its video, audio and subtitle streams and their encoder
// contexts set from the job's settings, the metadata, and the output file, created at once.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/Conversions.h"
#include "engine/FFmpegHlpr.h"
#include "engine/job/Picture.h"
#include "engine/job/ReplacementRecord.h"
#include "engine/job/RunStages.h"

namespace {

constexpr int OutputVideoFlags = AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM;
constexpr int OutputAudioFlags = AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM;
constexpr int OutputSubtitleFlags = AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM;

int TypeFlag(AVMediaType AType)
{
    switch (AType) {
    case AVMEDIA_TYPE_VIDEO:
        return AV_OPT_FLAG_VIDEO_PARAM;
    case AVMEDIA_TYPE_AUDIO:
        return AV_OPT_FLAG_AUDIO_PARAM;
    case AVMEDIA_TYPE_SUBTITLE:
        return AV_OPT_FLAG_SUBTITLE_PARAM;
    default:
        return 0;
    }
}

// An encoder context with the defaults of its media type, or of its codec when one is known
// (so that, say, libx264 starts in its own rate-control mode).
TCodecContextPtr NewEncoderContext(AVMediaType AType, const AVCodec* ACodec)
{
    TCodecContextPtr enc(AVCodecHlpr::avcodec_alloc_context3(ACodec));
    if (!enc)
        throw FFMpegException("Could not alloc stream");
    if (!ACodec) {
        const int flag = TypeFlag(AType);
        AVUtilHlpr::av_opt_set_defaults2(enc.get(), flag, flag);
    }
    enc->codec_type = AType;
    return enc;
}

// The first size - 1 bytes of a fixed text field of the 2008 context, not cutting a character.
std::string FieldText(const std::string& AText, size_t AFieldSize)
{
    if (AText.size() < AFieldSize)
        return AText;
    size_t n = AFieldSize - 1;
    while (n > 0 && (static_cast<unsigned char>(AText[n]) & 0xC0) == 0x80)
        --n;
    return AText.substr(0, n);
}

void SetMetadata(AVDictionary** ADict, const char* AKey, const std::string& AText, size_t AFieldSize)
{
    if (!AText.empty())
        AVUtilHlpr::av_dict_set(ADict, AKey, FieldText(AText, AFieldSize).c_str(), 0);
}

void SetLanguage(AVStream* AStream, const std::string& ALanguage)
{
    if (!ALanguage.empty())
        AVUtilHlpr::av_dict_set(&AStream->metadata, "language", ALanguage.substr(0, 3).c_str(), 0);
}

AVPixelFormat EncoderPixelFormat(int APixelFormat, const AVCodec* ACodec)
{
    const auto wanted = static_cast<AVPixelFormat>(APixelFormat);
    if (!ACodec || !ACodec->pix_fmts)
        return wanted;
    for (const AVPixelFormat* p = ACodec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == wanted)
            return wanted;
    return ACodec->pix_fmts[0];
}

// "YYYY-MM-DDTHH:MM:SS.000000Z" of seconds since 1970 (UTC), the muxers' creation_time form.
std::string CreationTime(int64_t ASeconds)
{
    const time_t t = static_cast<time_t>(ASeconds);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[40];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000000Z", &tm);
    return buf;
}

// When APath names an existing regular file, ATemp gets a new empty file beside it, with the same
// permissions, for the job to write into (noted in ARecord first, when given); else ATemp stays
// empty (the job creates APath itself). Beside it, so that moving it over APath is one rename.
// False when APath exists and no such file can be made: the existing file must then not be opened
// for writing either.
bool MakeReplacementFile(const std::string& APath, TReplacementRecord* ARecord, std::string& ATemp)
{
    ATemp.clear();
    struct stat st {};
    if (::stat(APath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    return CreateReplacementFile(APath, st.st_mode, ARecord, ATemp);
}

}  // namespace

TCustomFFmpegHlpr::TOutputStreamSetup& TCustomFFmpegHlpr::NewOutputStream(AVFormatContext* AOutput, AVMediaType AType,
                                                                          AVStream*& AStream)
{
    // The setups of an output already in the list, or of the one OpenOutputFile is building.
    int file = OutputFileCount;
    for (int i = 0; i < OutputFileCount; ++i)
        if (OutputFiles[i].get() == AOutput)
            file = i;
    if (file >= MAX_FILES || AOutput->nb_streams >= MAX_STREAMS)
        throw FFMpegException("Could not alloc stream");
    AStream = AVFormatHlpr::avformat_new_stream(AOutput, nullptr);
    if (!AStream)
        throw FFMpegException("Could not alloc stream");
    AStream->id = AStream->index;
    auto& setups = OutputStreamSetups[file];
    setups.resize(AStream->index + 1);
    TOutputStreamSetup& setup = setups[AStream->index];
    setup.Encoder = NewEncoderContext(AType, nullptr);
    return setup;
}

void TCustomFFmpegHlpr::NewVideoStream(AVFormatContext* AOutput)
{
    const TVideoStreamUsedUp usedUp(*this);

    AVStream* st = nullptr;
    TOutputStreamSetup& setup = NewOutputStream(AOutput, AVMEDIA_TYPE_VIDEO, st);

    const AVCodec* codec = nullptr;
    if (!VideoStreamCopy) {
        AVCodecID id = AV_CODEC_ID_NONE;
        if (!VideoCodecName.empty()) {
            if (!FindCodec(VideoCodecName, AVMEDIA_TYPE_VIDEO, true, id))
                throw FFMpegException(LastErrMsg);
            codec = AVCodecHlpr::avcodec_find_encoder_by_name(VideoCodecName.c_str());
        } else {
            id = AVFormatHlpr::av_guess_codec(AOutput->oformat, nullptr, AOutput->url, nullptr, AVMEDIA_TYPE_VIDEO);
            codec = AVCodecHlpr::avcodec_find_encoder(id);
        }
        if (codec)
            setup.Encoder = NewEncoderContext(AVMEDIA_TYPE_VIDEO, codec);
        setup.Encoder->codec_id = id;
    }
    AVCodecContext* enc = setup.Encoder.get();

    auto& opts = AVCodecOpts[AVMEDIA_TYPE_VIDEO];
    if ((VideoGlobalHeader & 1) || (VideoGlobalHeader == 0 && (AOutput->oformat->flags & AVFMT_GLOBALHEADER))) {
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        opts->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (VideoGlobalHeader & 2) {
        enc->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
        opts->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    }

    if (VideoStreamCopy) {
        setup.StreamCopy = 1;
    } else {
        const AVRational fps = FrameRate.num != 0 ? FrameRate : AVRational{25, 1};
        CopySetOptions(opts, enc, OutputVideoFlags);
        const AVRational rate = runstage::AdaptFrameRate(*this, fps, codec, AOutput->oformat);
        enc->time_base = {rate.den, rate.num};
        enc->framerate = rate;
        const int64_t width = int64_t{FrameWidth} + PadRight + PadLeft;
        const int64_t height = int64_t{FrameHeight} + PadTop + PadBottom;
        if (!picture::FitsPictureFields(width, height))
            picture::RaiseInvalidSize(width, height);
        enc->width = static_cast<int>(width);
        enc->height = static_cast<int>(height);
        enc->sample_aspect_ratio =
            enc->width > 0 ? AVUtilHlpr::av_d2q(static_cast<double>(FrameAspectRatio) * enc->height / enc->width, 255)
                           : AVRational{0, 1};
        enc->pix_fmt = EncoderPixelFormat(PixelFormat, codec);
        runstage::AdaptPictureSize(*this, enc, codec);
        runstage::LimitPacketSize(*this, enc, AOutput->oformat);
        if (IntraOnly)
            enc->gop_size = 0;
        if (VideoQScale != 0.0f || SameQuality) {
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            setup.Quality = static_cast<float>(FF_QP2LAMBDA) * VideoQScale;
            enc->global_quality = TruncToInt32(setup.Quality);
        }
        // The context frees its matrices, so it gets copies; the job keeps its own.
        if (IntraMatrix)
            enc->intra_matrix = static_cast<uint16_t*>(AVUtilHlpr::av_memdup(IntraMatrix.get(), 64 * sizeof(uint16_t)));
        if (InterMatrix)
            enc->inter_matrix = static_cast<uint16_t*>(AVUtilHlpr::av_memdup(InterMatrix.get(), 64 * sizeof(uint16_t)));
        enc->max_qdiff = QDiff;
        enc->thread_count = ThreadCount;
        if (!RcOverride.empty())
            runstage::ParseRcOverride(RcOverride, enc);
        if (enc->rc_initial_buffer_occupancy == 0)
            enc->rc_initial_buffer_occupancy = enc->rc_buffer_size * 3 / 4;
        setup.MeThreshold = MotionEstimationThreshold;
        enc->intra_dc_precision = static_cast<int>(std::max<int64_t>(int64_t{IntraDCPrecision} - 8, INT32_MIN));
        enc->strict_std_compliance = Strictness;
        if (DoPsnr)
            enc->flags |= AV_CODEC_FLAG_PSNR;
        if (Pass == 1)
            enc->flags |= AV_CODEC_FLAG_PASS1;
        else if (Pass != 0)
            enc->flags |= AV_CODEC_FLAG_PASS2;
    }
}

void TCustomFFmpegHlpr::NewAudioStream(AVFormatContext* AOutput)
{
    const TAudioStreamUsedUp usedUp(*this);

    AVStream* st = nullptr;
    TOutputStreamSetup& setup = NewOutputStream(AOutput, AVMEDIA_TYPE_AUDIO, st);

    const AVCodec* codec = nullptr;
    if (!AudioStreamCopy) {
        AVCodecID id = AVFormatHlpr::av_guess_codec(AOutput->oformat, nullptr, AOutput->url, nullptr, AVMEDIA_TYPE_AUDIO);
        codec = AVCodecHlpr::avcodec_find_encoder(id);
        if (!AudioCodecName.empty()) {
            if (!FindCodec(AudioCodecName, AVMEDIA_TYPE_AUDIO, true, id))
                throw FFMpegException(LastErrMsg);
            codec = AVCodecHlpr::avcodec_find_encoder_by_name(AudioCodecName.c_str());
        }
        if (codec)
            setup.Encoder = NewEncoderContext(AVMEDIA_TYPE_AUDIO, codec);
        setup.Encoder->codec_id = id;
    }
    AVCodecContext* enc = setup.Encoder.get();
    enc->strict_std_compliance = Strictness;
    if (AOutput->oformat->flags & AVFMT_GLOBALHEADER) {
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVCodecOpts[AVMEDIA_TYPE_AUDIO]->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    if (AudioStreamCopy) {
        setup.StreamCopy = 1;
    } else {
        CopySetOptions(AVCodecOpts[AVMEDIA_TYPE_AUDIO], enc, OutputAudioFlags);
        if (AudioQScale > -99999.0f) {
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            setup.Quality = static_cast<float>(FF_QP2LAMBDA) * AudioQScale;
            enc->global_quality = TruncToInt32(setup.Quality);
        }
        enc->thread_count = ThreadCount;
        // Encoders now require a sample format: the engine's own S16 where the codec takes it.
        if (codec && codec->sample_fmts) {
            enc->sample_fmt = codec->sample_fmts[0];
            for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
                if (*f == AV_SAMPLE_FMT_S16)
                    enc->sample_fmt = AV_SAMPLE_FMT_S16;
        } else {
            enc->sample_fmt = AV_SAMPLE_FMT_S16;
        }
    }
    if (AudioChannels > 0) {
        AVUtilHlpr::av_channel_layout_uninit(&enc->ch_layout);
        AVUtilHlpr::av_channel_layout_default(&enc->ch_layout, AudioChannels);
    }
    enc->sample_rate = AudioSampleRate;
    if (!AudioStreamCopy)
        runstage::AdaptAudio(*this, enc, codec, AOutput->oformat);
    if (enc->sample_rate > 0)
        enc->time_base = {1, enc->sample_rate};
    SetLanguage(st, AudioLanguage);
}

void TCustomFFmpegHlpr::NewSubtitleStream(AVFormatContext* AOutput)
{
    const TSubtitleStreamUsedUp usedUp(*this);

    AVStream* st = nullptr;
    TOutputStreamSetup& setup = NewOutputStream(AOutput, AVMEDIA_TYPE_SUBTITLE, st);
    if (SubtitleStreamCopy) {
        setup.StreamCopy = 1;
    } else {
        AVCodecID id = AV_CODEC_ID_NONE;
        if (!FindCodec(SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, true, id))
            throw FFMpegException(LastErrMsg);
        if (!SubtitleCodecName.empty())
            if (const AVCodec* codec = AVCodecHlpr::avcodec_find_encoder_by_name(SubtitleCodecName.c_str()))
                setup.Encoder = NewEncoderContext(AVMEDIA_TYPE_SUBTITLE, codec);
        CopySetOptions(AVCodecOpts[AVMEDIA_TYPE_SUBTITLE], setup.Encoder.get(), OutputSubtitleFlags);
        setup.Encoder->codec_id = id;
    }
    SetLanguage(st, SubtitleLanguage);
}

void TCustomFFmpegHlpr::CheckInputStreamTypes(int& AHasVideo, int& AHasAudio, int& AHasSubtitle) const
{
    AHasVideo = AHasAudio = AHasSubtitle = 0;
    for (int i = 0; i < InputFileCount; ++i) {
        const AVFormatContext* ic = InputFiles[i].get();
        if (!ic)
            continue;
        for (unsigned s = 0; s < ic->nb_streams; ++s) {
            switch (InputMediaType(ic->streams[s])) {
            case AVMEDIA_TYPE_VIDEO:
                AHasVideo = 1;
                break;
            case AVMEDIA_TYPE_AUDIO:
                AHasAudio = 1;
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                AHasSubtitle = 1;
                break;
            case AVMEDIA_TYPE_DATA:
            case AVMEDIA_TYPE_ATTACHMENT:
            case AVMEDIA_TYPE_UNKNOWN:
                break;
            default:
                throw FFMpegException("invalid codec_type of input file");
            }
        }
    }
}

void TCustomFFmpegHlpr::ReleaseStreamSetups()
{
    for (auto& setups : InputStreamSetups)
        setups.clear();
    for (auto& setups : OutputStreamSetups)
        setups.clear();
}

int TCustomFFmpegHlpr::ReadServerFeedStreams(AVFormatContext*, const std::string&)
{
    // FFmpeg 5.1 has neither the "ffm" muxer nor its demuxer: no feed can be read.
    return AVERROR(ENOSYS);
}

// Long as the tool's sequence of steps is: each may end the call with its own text, and the
// pending stream setups go with every early end.
bool TCustomFFmpegHlpr::OpenOutputFile(const std::string& AFileName)
{
    const TOutputOpenUsedUp usedUp(*this);
    if (OutputFileCount >= MAX_FILES)
        throw FFMpegException("Too many output files");
    const int index = OutputFileCount;
    // Whatever the builders made for a context that does not join the list goes with it.
    struct TPendingSetups {
        std::vector<TOutputStreamSetup>& Setups;
        bool Keep = false;
        ~TPendingSetups()
        {
            if (!Keep)
                Setups.clear();
        }
    } pending{OutputStreamSetups[index]};
    pending.Setups.clear();

    if (!ForcedOutputFormat)
        ForcedOutputFormat = AVFormatHlpr::av_guess_format(nullptr, AFileName.c_str(), nullptr);
    const AVOutputFormat* fmt = ForcedOutputFormat;
    if (!fmt) {
        LastErrMsg = Format("Unable to find a suitable output format for '%s'", AFileName);
        return false;
    }
    AVFormatContext* raw = nullptr;
    AVFormatHlpr::avformat_alloc_output_context2(&raw, fmt, nullptr, AFileName.c_str());
    if (!raw) {
        LastErrMsg = FileErrorText(AFileName, AVERROR(ENOMEM));
        return false;
    }
    TOutputContextPtr oc(raw);
    // No "ffm" muxer exists in this FFmpeg, so the server-feed case never arises.

    int useVideo = fmt->video_codec != AV_CODEC_ID_NONE || VideoStreamCopy || !VideoCodecName.empty();
    int useAudio = fmt->audio_codec != AV_CODEC_ID_NONE || AudioStreamCopy || !AudioCodecName.empty();
    int useSubtitle = fmt->subtitle_codec != AV_CODEC_ID_NONE || SubtitleStreamCopy || !SubtitleCodecName.empty();
    if (InputFileCount > 0) {
        int hasVideo = 0, hasAudio = 0, hasSubtitle = 0;
        try {
            CheckInputStreamTypes(hasVideo, hasAudio, hasSubtitle);
        } catch (const std::exception& e) {
            LastErrMsg = Format("check_audio_video_sub_inputs fail: %s", e.what());
            return false;
        }
        useVideo = useVideo && hasVideo;
        useAudio = useAudio && hasAudio;
        useSubtitle = useSubtitle && hasSubtitle;
    }
    if (AudioDisable)
        useAudio = 0;
    if (VideoDisable)
        useVideo = 0;
    if (SubtitleDisable)
        useSubtitle = 0;

    struct TBuilder {
        int Use;
        void (TCustomFFmpegHlpr::*Build)(AVFormatContext*);
        const char* FailText;
    };
    const TBuilder builders[] = {
        {useVideo, &TCustomFFmpegHlpr::NewVideoStream, "new_video_stream fail: %s"},
        {useAudio, &TCustomFFmpegHlpr::NewAudioStream, "new_audio_stream fail: %s"},
        {useSubtitle, &TCustomFFmpegHlpr::NewSubtitleStream, "new_subtitle_stream fail: %s"},
    };
    for (const TBuilder& b : builders) {
        if (!b.Use)
            continue;
        try {
            (this->*b.Build)(oc.get());
        } catch (const std::exception& e) {
            LastErrMsg = Format(b.FailText, e.what());
            return false;
        }
    }

    if (RecordingTimestamp > 0)
        AVUtilHlpr::av_dict_set(&oc->metadata, "creation_time", CreationTime(RecordingTimestamp).c_str(), 0);
    SetMetadata(&oc->metadata, "title", Title, 512);
    SetMetadata(&oc->metadata, "artist", Author, 512);
    SetMetadata(&oc->metadata, "copyright", Copyright, 512);
    SetMetadata(&oc->metadata, "comment", Comment, 512);
    SetMetadata(&oc->metadata, "album", Album, 512);
    if (Year > 0)
        SetMetadata(&oc->metadata, "date", std::to_string(Year), 512);
    if (Track > 0)
        SetMetadata(&oc->metadata, "track", std::to_string(Track), 512);
    SetMetadata(&oc->metadata, "genre", Genre, 32);

    // image2 no longer flags itself as needing a number, but still writes a sequence.
    const bool needNumber = (fmt->flags & AVFMT_NEEDNUMBER) || std::string_view(fmt->name) == "image2";
    if (needNumber && !AVFormatHlpr::av_filename_number_test(oc->url)) {
        LastErrMsg = FileErrorText(oc->url, AVERROR(EDOM));
        return false;
    }

    // Preload and output looping moved into the muxers' private options. Both delays are 32-bit
    // microseconds there; longer ones are the longest that fit.
    AVUtilHlpr::av_opt_set_int(oc.get(), "preload", TruncToInt32(static_cast<double>(MuxPreload) * 1000000.0),
                               AV_OPT_SEARCH_CHILDREN);
    oc->max_delay = TruncToInt32(static_cast<double>(MuxMaxDelay) * 1000000.0);
    if (std::string_view(fmt->name) == "gif")
        AVUtilHlpr::av_opt_set_int(oc->priv_data, "loop", LoopOutput, 0);
    CopySetOptions(AVFormatOpts, oc.get(), AV_OPT_FLAG_ENCODING_PARAM);

    const std::string path = FFmpegPath(AFileName);
    if (!(fmt->flags & AVFMT_NOFILE)) {
        if (!CreateOutputFile(oc.get(), AFileName, path, index))
            return false;
    } else {
        // The muxer opens its own files by this name: absolute, so a ":" is never a protocol.
        AVUtilHlpr::av_free(oc->url);
        oc->url = AVUtilHlpr::av_strdup(path.c_str());
    }

    OutputFiles[index] = std::move(oc);
    OutputFileCount = index + 1;
    pending.Keep = true;
    return true;
}

bool TCustomFFmpegHlpr::CreateOutputFile(AVFormatContext* AContext, const std::string& AFileName,
                                         const std::string& APath, int AIndex)
{
    // Creating the output empties a file of that name: never one the job reads, nor one that
    // another job of the converter reads or writes.
    std::error_code ec;
    for (int i = 0; i < InputFileCount; ++i)
        if (InputFiles[i] && InputFiles[i]->url && std::filesystem::equivalent(APath, InputFiles[i]->url, ec)) {
            LastErrMsg = Format("Could not open '%s': it is the input file", AFileName);
            return false;
        }
    if (PathUsedByOtherJob && PathUsedByOtherJob(APath)) {
        LastErrMsg = Format("Could not open '%s': it is a file of another job", AFileName);
        return false;
    }
    // An existing file is not touched before the job has written its replacement.
    std::string temp;
    const std::shared_ptr<TReplacementRecord> record = ReplacementRecord;
    if (!MakeReplacementFile(APath, record.get(), temp)) {
        LastErrMsg = Format("Could not open '%s'", AFileName);
        return false;
    }
    const std::string& written = temp.empty() ? APath : temp;
    if (AVFormatHlpr::avio_open(&AContext->pb, written.c_str(), AVIO_FLAG_WRITE) < 0) {
        if (!temp.empty()) {
            ::unlink(temp.c_str());
            if (record)
                record->Remove(temp);
        }
        LastErrMsg = Format("Could not open '%s'", AFileName);
        return false;
    }
    TCreatedOutput& created = CreatedOutputs[AIndex];
    created = TCreatedOutput{};
    created.Name = APath;
    created.TempName = temp;
    if (!temp.empty())
        created.Record = record;
    if (AIndex == 0)
        InPlaceOfKeptFile = !temp.empty();
    struct stat st {};
    if (::stat(written.c_str(), &st) == 0) {
        created.Device = st.st_dev;
        created.Inode = st.st_ino;
        created.Known = true;
    }
    return true;
}
