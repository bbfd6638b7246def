// The small operations the stages call on the run's state: the lists of open codecs and the one
// way of closing them, the release of the run state, an output stream's input time, the look-ups
// of a program's stream and of an output stream, the marks of outputs whose writing failed, the
// stop check of FFmpeg's I/O, and the helpers of every stage that names a file: the name handed
// to FFmpeg and the texts of its errors.
#include <filesystem>

#include "engine/FFmpegHlpr.h"

void TCustomFFmpegHlpr::AddOpenOutputCodec(TOutputStreamInfo* AOutputStream) { OpenOutputCodecs.push_front(AOutputStream); }
void TCustomFFmpegHlpr::AddOpenInputCodec(TInputStreamInfo* AInputStream) { OpenInputCodecs.push_front(AInputStream); }

namespace {

// The codec context a listed record opened: its encoder or decoder, when it encodes or decodes.
AVCodecContext* ListedCodec(TOutputStreamInfo& AStream)
{
    return AStream.EncodingNeeded == 1 ? AStream.Encoder : nullptr;
}
AVCodecContext* ListedCodec(TInputStreamInfo& AStream)
{
    return AStream.DecodingNeeded == 1 ? AStream.Decoder.get() : nullptr;
}

// The job's one way of closing its codecs: each record still listed, once, taken off the list
// before its close, so that no later path can close it again. Only the close holds CodecLock.
template <typename TInfo>
void CloseListedCodecs(std::list<TInfo*>& AList, std::recursive_mutex& ACodecLock)
{
    while (!AList.empty()) {
        AVCodecContext* codec = ListedCodec(*AList.front());
        AList.pop_front();
        if (!codec)
            continue;
        AVUtilHlpr::av_freep(&codec->stats_in);  // an encoder's pass-2 statistics (none on a decoder)
        TCodecLockGuard lock(ACodecLock);
        AVCodecHlpr::avcodec_close(codec);
    }
}

}  // namespace

void TCustomFFmpegHlpr::CloseOpenOutputCodecs() { CloseListedCodecs(OpenOutputCodecs, CodecLock); }
void TCustomFFmpegHlpr::CloseOpenInputCodecs() { CloseListedCodecs(OpenInputCodecs, CodecLock); }

void TCustomFFmpegHlpr::ReleaseRunState()
{
    // Nothing may stay open once its record is gone; the fresh run state then frees the records
    // (pass-1 files, queues, pictures, scalers, resamplers) and the working buffers.
    CloseOpenOutputCodecs();
    CloseOpenInputCodecs();
    static_cast<TJobRun&>(*this) = TJobRun{};
}

double TCustomFFmpegHlpr::SyncInputTime(const TOutputStreamInfo* AOutputStream) const
{
    const TInputStreamInfo& src = *InputStreams[AOutputStream->SourceIndex];
    // A picture is timed by its own timestamp, sound by the stream's clock.
    const bool picture = AOutputStream->Encoder && AOutputStream->Encoder->codec_type == AVMEDIA_TYPE_VIDEO &&
                         src.PictureTime != AV_NOPTS_VALUE;
    return static_cast<double>((picture ? src.PictureTime : src.Pts) - StartTime) / 1000000.0;
}

int TCustomFFmpegHlpr::FindProgramStream(int AProgramId, AVMediaType AType) const
{
    for (size_t f = 0; f < FileTable.size(); ++f) {
        const AVFormatContext* ic = RunInputFiles[f].get();
        for (unsigned p = 0; p < ic->nb_programs; ++p) {
            const AVProgram* prog = ic->programs[p];
            if (prog->id != AProgramId)
                continue;
            for (unsigned j = 0; j < prog->nb_stream_indexes; ++j) {
                const int n = FileTable[f].FirstStream + static_cast<int>(prog->stream_index[j]);
                if (n < 0 || n >= static_cast<int>(InputStreams.size()))
                    continue;
                const TInputStreamInfo& is = *InputStreams[n];
                if (is.Discard == 1 && InputMediaType(is.Stream) == AType)
                    return n;
            }
        }
    }
    return -1;
}

TOutputStreamInfo* TCustomFFmpegHlpr::FindOutputStream(const AVFormatContext* AOutputFile, int AStreamIndex) const
{
    for (const auto& os : OutputStreams)
        if (os->StreamIndex == AStreamIndex && RunOutputFiles && RunOutputFiles[os->FileIndex].get() == AOutputFile)
            return os.get();
    return nullptr;
}

void TCustomFFmpegHlpr::NoteWriteFailure(const AVFormatContext* AOutputFile)
{
    for (int i = 0; i < MAX_FILES; ++i)
        if (OutputFiles[i].get() == AOutputFile)
            CreatedOutputs[i].WriteFailed = true;
}

bool TCustomFFmpegHlpr::AnyWriteFailed() const
{
    for (const TCreatedOutput& created : CreatedOutputs)
        if (created.WriteFailed)
            return true;
    return false;
}

int TCustomFFmpegHlpr::StopInterruptCallback(void* AJob)
{
    return static_cast<TCustomFFmpegHlpr*>(AJob)->StopRequested.load() ? 1 : 0;
}

std::string TCustomFFmpegHlpr::FFmpegPath(const std::string& AFileName)
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(AFileName, ec);
    return ec ? AFileName : p.string();
}

std::string TCustomFFmpegHlpr::FileErrorText(const std::string& AFileName, int AErrorCode)
{
    switch (AErrorCode) {
    case AVERROR(EILSEQ):
        return Format("%s: Unknown format", AFileName);
    case AVERROR(EDOM):
        return Format("%s: Incorrect image filename syntax.\r\n"
                      "Use '%%d' to specify the image number:\r\n"
                      "  for img1.jpg, img2.jpg, ..., use 'img%%d.jpg';\r\n"
                      "  for img001.jpg, img002.jpg, ..., use 'img%%03d.jpg'.",
                      AFileName);
    case AVERROR(EINVAL):
        return Format("%s: Error while parsing header", AFileName);
    case AVERROR(ENOMEM):
        return Format("%s: memory allocation error occurred", AFileName);
    case AVERROR(EIO):
        return Format("%s: I/O error occurred\r\n"
                      "Usually that means that input file is truncated and/or corrupted.",
                      AFileName);
    case AVERROR(ENOENT):
        return Format("%s: no such file or directory", AFileName);
    default:
        return Format("%s: Error while opening file", AFileName);
    }
}

std::string TCustomFFmpegHlpr::WriteErrorText(const std::string& ACall, int AErrorCode)
{
    return Format("%s (%s)", FileErrorText(ACall, AErrorCode), AVErrorText(AErrorCode));
}
