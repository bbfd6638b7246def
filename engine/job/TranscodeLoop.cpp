// The packet loop of a run: picks the input file whose output lags most, reads a packet, applies
// the file's timestamp offset, mends a damaged timestamp and corrects discontinuities, hands it to
// packet decoding, applies the limits and reports progress; then the end of the run (drain,
// trailers, last report, codecs).
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/Conversions.h"
#include "engine/job/RunStages.h"

namespace runstage {
namespace {

constexpr AVRational MicroSeconds = {1, AV_TIME_BASE};

// An output stream's time in seconds. An encoded video stream counts its frames; every other
// stream (a copied video stream too, whose frame count says nothing in a fine time base) uses the
// time kept for it at each written packet.
double OutputTime(const TOutputStreamInfo& AOutput)
{
    if (AOutput.EncodingNeeded && OutputType(AOutput) == AVMEDIA_TYPE_VIDEO && AOutput.Encoder)
        return static_cast<double>(AOutput.SyncOpts) * av_q2d(AOutput.Encoder->time_base);
    return static_cast<double>(AOutput.OutputPts) * av_q2d(AOutput.Stream->time_base);
}

// The input file to read next, -1 to end the loop; ASmallestOutput gets the smallest output time.
int ChooseInputFile(TCustomFFmpegHlpr& AJob, double& ASmallestOutput)
{
    double smallestInput = 1e100;
    ASmallestOutput = 1e100;
    int chosen = -1;
    for (const auto& osp : AJob.OutputStreams) {
        const TOutputStreamInfo& os = *osp;
        const TInputStreamInfo& src = *AJob.InputStreams[os.SourceIndex];
        const double outTime = OutputTime(os);
        const double inTime = static_cast<double>(src.Pts);
        if (!AJob.FileTable[src.FileIndex].EndReached) {
            if (inTime < smallestInput) {
                smallestInput = inTime;
                if (AJob.InputSync)
                    chosen = src.FileIndex;
            }
            if (outTime < ASmallestOutput) {
                ASmallestOutput = outTime;
                if (!AJob.InputSync)
                    chosen = src.FileIndex;
            }
        }
        const int type = OutputType(os);
        if (type >= 0 && type < 4 && os.FrameNumber >= AJob.MaxFrames[type])
            return -1;
    }
    return chosen;
}

// Every input that still feeds an output has passed the end of the recording time. The sound
// written stops at that end to the sample, so its output time may stay just short of the
// recording time, and without this the loop would read the rest of the input for nothing.
bool PastRecordingEnd(const TCustomFFmpegHlpr& AJob)
{
    const int64_t end = OutputWindow(AJob).End;
    if (end == INT64_MAX)
        return false;
    for (const auto& os : AJob.OutputStreams) {
        const TInputStreamInfo& src = *AJob.InputStreams[os->SourceIndex];
        if (!AJob.FileTable[src.FileIndex].EndReached && src.Pts < end)
            return false;
    }
    return true;
}

bool FileSizeReached(TCustomFFmpegHlpr& AJob)
{
    if (AJob.LimitFileSize == 0 || AJob.RunOutputFileCount <= 0)
        return false;
    AVIOContext* pb = AJob.RunOutputFiles[0]->pb;
    if (!pb)  // a muxer without a file of its own has no size to limit
        return false;
    const int64_t pos = AVFormatHlpr::avio_seek(pb, 0, SEEK_CUR);
    return pos >= 0 && static_cast<uint64_t>(pos) > AJob.LimitFileSize;
}

enum class TRead { Packet, Again, End, Stop };

// One packet of file AFile. The end of the file is its normal end; a stop seen by the I/O ends the
// loop; any other failure is logged and leaves the run unfinished.
TRead ReadPacket(TCustomFFmpegHlpr& AJob, int AFile, AVPacket* APacket)
{
    const int res = AVFormatHlpr::av_read_frame(AJob.RunInputFiles[AFile].get(), APacket);
    if (res >= 0)
        return TRead::Packet;
    if (res == AVERROR(EAGAIN)) {
        AVUtilHlpr::av_usleep(10000);
        return TRead::Again;
    }
    if (res == AVERROR_EXIT && AJob.StopRequested)
        return TRead::Stop;
    AJob.FileTable[AFile].EndReached = 1;
    if (res != AVERROR_EOF) {
        AJob.InputFailed = true;
        AJob.Log(0, Format("Error while reading input file #%d: %s", AFile, AVErrorText(res)));
    }
    return TRead::End;
}

// Where the stream's next packet is expected on the input clock (microseconds): at its clock, or,
// for its first packet, at the start of what the run reads of the file (the cut, else the file's
// start). AV_NOPTS_VALUE when nothing tells.
int64_t ExpectedTime(const TCustomFFmpegHlpr& AJob, const TInputStreamInfo& AStream)
{
    if (AStream.NextPts != AV_NOPTS_VALUE)
        return AStream.NextPts;
    const int64_t cut = OutputWindow(AJob).Start;
    if (cut != INT64_MIN)
        return cut;
    const AVFormatContext* ic = AJob.RunInputFiles[AStream.FileIndex].get();
    if (ic->start_time == AV_NOPTS_VALUE)
        return AV_NOPTS_VALUE;
    return SaturatingAdd(ic->start_time, AJob.InputTimestampOffsets[AStream.FileIndex]);
}

// A packet's pts lies after its dts by the stream's reordering, a few frames. A minute or more
// apart, and one of them as far from where the stream is, that one is damage (a flipped bit of a
// recording, a broken index entry) and is not obeyed: a damaged dts takes the stream's time, no
// later than the pts; a damaged pts is dropped, so that the decoder places the picture by its dts,
// except for a stream that is only copied, whose muxer needs a time and gets the dts. Both
// timestamps far from the stream's time, agreeing, are a jump that the discontinuity rule takes.
void RepairDamagedTimestamp(TCustomFFmpegHlpr& AJob, TInputStreamInfo& AStream, AVPacket* APacket)
{
    constexpr double DamageSeconds = 60.0;
    if (APacket->pts == AV_NOPTS_VALUE || APacket->dts == AV_NOPTS_VALUE)
        return;
    const AVRational tb = AStream.Stream->time_base;
    const double pts = static_cast<double>(APacket->pts) * av_q2d(tb);
    const double dts = static_cast<double>(APacket->dts) * av_q2d(tb);
    const int64_t expectedUs = ExpectedTime(AJob, AStream);
    if (std::fabs(pts - dts) < DamageSeconds || expectedUs == AV_NOPTS_VALUE)
        return;
    const double expected = static_cast<double>(expectedUs) / 1000000.0;
    const bool dtsDamaged = std::fabs(dts - expected) > std::fabs(pts - expected);
    if (std::fabs((dtsDamaged ? dts : pts) - expected) < DamageSeconds)
        return;
    if (dtsDamaged) {
        APacket->dts = std::min(APacket->pts, AVUtilHlpr::av_rescale_q(expectedUs, MicroSeconds, tb));
        AJob.Log(1, Format("Damaged dts in stream #%d.%d, %f s from its pts: the stream's time is taken",
                           AStream.FileIndex, AStream.StreamIndex, dts - pts));
    } else {
        APacket->pts = AStream.DecodingNeeded ? AV_NOPTS_VALUE : APacket->dts;
        AJob.Log(1, Format("Damaged pts in stream #%d.%d, %f s from its dts: dropped", AStream.FileIndex,
                           AStream.StreamIndex, pts - dts));
    }
}

// The file's offset goes onto the packet; a jump against the stream's expected time (a
// discontinuity) moves the offset so that this and every later packet of the file follow on.
void CorrectTimestamps(TCustomFFmpegHlpr& AJob, TInputStreamInfo& AStream, AVPacket* APacket)
{
    int64_t& offset = AJob.InputTimestampOffsets[AStream.FileIndex];
    const AVRational tb = AStream.Stream->time_base;
    if (APacket->dts != AV_NOPTS_VALUE)
        APacket->dts += AVUtilHlpr::av_rescale_q(offset, MicroSeconds, tb);
    if (APacket->pts != AV_NOPTS_VALUE)
        APacket->pts += AVUtilHlpr::av_rescale_q(offset, MicroSeconds, tb);
    RepairDamagedTimestamp(AJob, AStream, APacket);
    // Only a clock that follows real timestamps can show a jump: after packets without dts (the
    // first pictures of a reordered stream in some containers) it is an estimate.
    if (APacket->dts == AV_NOPTS_VALUE || AStream.NextPts == AV_NOPTS_VALUE || !AStream.ClockFromDts)
        return;
    const int64_t packetTime = AVUtilHlpr::av_rescale_q(APacket->dts, tb, MicroSeconds);
    const int64_t delta = packetTime - AStream.NextPts;
    const bool jump = static_cast<double>(std::llabs(delta)) > 1000000.0 * AJob.DtsDeltaThreshold ||
                      packetTime + 1 < AStream.Pts;
    if (!jump || AJob.CopyTimestamps)
        return;
    offset -= delta;
    AJob.Log(1, Format("timestamp discontinuity %d, new offset= %d", delta, offset), 3);
    APacket->dts -= AVUtilHlpr::av_rescale_q(delta, MicroSeconds, tb);
    if (APacket->pts != AV_NOPTS_VALUE)
        APacket->pts -= AVUtilHlpr::av_rescale_q(delta, MicroSeconds, tb);
}

// Notes how far into file AFile (from its own start, before any offset) a packet reaches.
void NoteReach(TCustomFFmpegHlpr& AJob, int AFile, const AVPacket* APacket)
{
    const AVFormatContext* ic = AJob.RunInputFiles[AFile].get();
    const int64_t ts = APacket->pts != AV_NOPTS_VALUE ? APacket->pts : APacket->dts;
    if (APacket->stream_index < 0 || APacket->stream_index >= static_cast<int>(ic->nb_streams) || ts == AV_NOPTS_VALUE)
        return;
    int64_t end = AVUtilHlpr::av_rescale_q(ts + std::max<int64_t>(APacket->duration, 0),
                                           ic->streams[APacket->stream_index]->time_base, MicroSeconds);
    if (ic->start_time != AV_NOPTS_VALUE)
        end -= ic->start_time;
    int64_t& reached = AJob.FileTable[AFile].ReachedUs;
    if (reached == AV_NOPTS_VALUE || end > reached)
        reached = end;
}

// The length an input's header declares (microseconds): the container's own duration unless that
// is an estimate (from the bit rate or the last timestamps), or, when longer, a video stream's
// frame count at its frame rate, which is where AVI keeps its length once its index is lost.
// AV_NOPTS_VALUE when nothing is declared.
int64_t DeclaredLength(const AVFormatContext* AInput)
{
    int64_t length = AV_NOPTS_VALUE;
    if (AInput->duration != AV_NOPTS_VALUE && AInput->duration > 0 &&
        AInput->duration_estimation_method == AVFMT_DURATION_FROM_STREAM)
        length = AInput->duration;
    for (unsigned i = 0; i < AInput->nb_streams; ++i) {
        const AVStream* st = AInput->streams[i];
        const AVRational rate = st->avg_frame_rate;
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC) ||
            st->nb_frames <= 1 || rate.num <= 0 || rate.den <= 0)
            continue;
        const int64_t frames = AVUtilHlpr::av_rescale_q(st->nb_frames, AVRational{rate.den, rate.num}, MicroSeconds);
        if (length == AV_NOPTS_VALUE || frames > length)
            length = frames;
    }
    return length;
}

// The longest input AInput can last (microseconds): the longest of what its header declares, of
// what FFmpeg estimated, and of what its size gives at its bit rate; AV_NOPTS_VALUE when nothing
// tells.
int64_t LongestLength(const AVFormatContext* AInput)
{
    int64_t longest = std::max(DeclaredLength(AInput), AInput->duration);
    const int64_t size = AInput->pb ? AVFormatHlpr::avio_size(AInput->pb) : -1;
    if (size > 0 && AInput->bit_rate > 0)
        longest = std::max(longest, AVUtilHlpr::av_rescale(size, 8 * AV_TIME_BASE, AInput->bit_rate));
    return longest > 0 ? longest : AV_NOPTS_VALUE;
}

// However its timestamps read, no picture of a file is repeated past the longest the file can
// last, from its start on the input clock, with a margin for lengths that are only estimates (half
// the length, a minute at least): a timestamp hours away that no rule caught would otherwise have
// one picture repeated for hours.
void NotePictureEnds(TCustomFFmpegHlpr& AJob)
{
    constexpr int64_t MinimumMargin = 60 * AV_TIME_BASE;
    for (int f = 0; f < AJob.RunInputFileCount; ++f) {
        const AVFormatContext* ic = AJob.RunInputFiles[f].get();
        const int64_t longest = LongestLength(ic);
        if (longest == AV_NOPTS_VALUE)
            continue;
        const int64_t start =
            SaturatingAdd(ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0, AJob.InputTimestampOffsets[f]);
        AJob.FileTable[f].PictureEnd =
            SaturatingAdd(SaturatingAdd(start, longest), std::max(longest / 2, MinimumMargin));
    }
}

// What output file AFile lacks of its input: every packet, or the picture of an input stream that
// has one (the stream that got none). An output that lacks either is no conversion of its input.
struct TMissingMedia {
    bool Everything = false;
    const TOutputStreamInfo* Picture = nullptr;
    bool Any() const { return Everything || Picture; }
};

TMissingMedia MissingMedia(const TCustomFFmpegHlpr& AJob, int AFile)
{
    TMissingMedia missing;
    int64_t packets = 0;
    for (const auto& os : AJob.OutputStreams) {
        if (os->FileIndex != AFile)
            continue;
        packets += os->PacketsWritten;
        // A run that failed in its set-up may not have chosen every source yet.
        const size_t source = static_cast<size_t>(os->SourceIndex);
        if (missing.Picture || os->PacketsWritten > 0 || OutputType(*os) != AVMEDIA_TYPE_VIDEO ||
            source >= AJob.InputStreams.size() || !AJob.InputStreams[source]->Stream)
            continue;
        if (AJob.InputStreams[source]->Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            missing.Picture = os.get();
    }
    missing.Everything = packets == 0;
    return missing;
}

// FFmpeg's tool fails a run whose decoding failed more often than two times in three (its error
// rate, 2/3 by default): such an input is mostly damage, whatever frames came out of it.
void CheckDecodeErrors(TCustomFFmpegHlpr& AJob)
{
    const int64_t errors = AJob.DecodeErrors, attempts = AJob.DecodeErrors + AJob.DecodedFrames;
    if (errors == 0 || 3 * errors <= 2 * attempts)
        return;
    AJob.InputFailed = true;
    AJob.Log(0, Format("Too many decoding errors: %d of %d frames could not be decoded (more than 2/3)", errors,
                       attempts));
}

// A run that read to the end is still no success when an input stopped well short of the length
// its header declares (a truncated file), when most of its decoding failed, or when an output got
// no packet at all or no picture from an input that has one.
void CheckCompleteness(TCustomFFmpegHlpr& AJob)
{
    for (int f = 0; f < AJob.RunInputFileCount; ++f) {
        const int64_t declared = DeclaredLength(AJob.RunInputFiles[f].get());
        if (!AJob.FileTable[f].EndReached || declared == AV_NOPTS_VALUE)
            continue;
        const int64_t reached = std::max<int64_t>(AJob.FileTable[f].ReachedUs, 0);  // no packet: 0
        if (declared - reached > std::max<int64_t>(1000000, declared / 20)) {
            AJob.InputFailed = true;
            AJob.Log(0, Format("Input file #%d ended early: its data stops at %f s of the %f s its header declares", f,
                               static_cast<double>(reached) / 1000000.0, static_cast<double>(declared) / 1000000.0));
        }
    }
    CheckDecodeErrors(AJob);
    for (int k = 0; k < AJob.RunOutputFileCount; ++k) {
        const TMissingMedia missing = MissingMedia(AJob, k);
        if (!missing.Any())
            continue;
        AJob.InputFailed = true;
        if (missing.Everything) {
            AJob.Log(0, Format("Output file #%d received no data", k));
        } else {
            const TInputStreamInfo& src = *AJob.InputStreams[missing.Picture->SourceIndex];
            AJob.Log(0, Format("Output file #%d received no picture from input stream #%d.%d", k, src.FileIndex,
                               src.StreamIndex));
        }
    }
}

// A stop drops what the encoders still hold, but a video stream that has not given a single
// picture yet (an encoder that looks ahead holds the first dozens) gives what it holds, so that
// the stopped file shows the pictures it was sent.
void DrainPictureless(TCustomFFmpegHlpr& AJob)
{
    for (auto& os : AJob.OutputStreams) {
        if (!os->EncodingNeeded || os->PacketsWritten > 0 || OutputType(*os) != AVMEDIA_TYPE_VIDEO)
            continue;
        AJob.OutputKeptPicture(OutputFile(AJob, *os), os.get());
        AJob.FlushEncoder(OutputFile(AJob, *os), os.get());
    }
}

// The trailer of output file AFile (an MP4's index, without which no player opens it) and the
// flush that ends it, where a small file meets a full disk first (a file's byte stream holds
// 256 KiB): a write that fails there leaves the file without its end.
void WriteTrailer(TCustomFFmpegHlpr& AJob, int AFile)
{
    AVFormatContext* oc = AJob.RunOutputFiles[AFile].get();
    int ret = AVFormatHlpr::av_write_trailer(oc);
    // 5.1 passes on the byte stream's kept failure in the result; it counts all the same if not.
    if (ret >= 0 && oc->pb && oc->pb->error < 0)
        ret = oc->pb->error;
    if (ret >= 0)
        return;
    AJob.NoteWriteFailure(oc);
    AJob.Log(0, Format("Could not write the end of output file #%d: %s", AFile, AVErrorText(ret)));
}

void Report(TCustomFFmpegHlpr& AJob, bool ALast)
{
    AJob.PrintReport(AJob.RunOutputFiles, AJob.OutputStreams, static_cast<int>(AJob.OutputStreams.size()), ALast);
}

}  // namespace

void ReportWhenDue(TCustomFFmpegHlpr& AJob)
{
    if (AJob.LastReport == AV_NOPTS_VALUE)
        return;
    const int64_t now = AVUtilHlpr::av_gettime_relative();
    if (now - AJob.LastReport > AJob.ProgressIntervalUs) {
        AJob.LastReport = now;
        Report(AJob, false);
    }
}

void Loop(TCustomFFmpegHlpr& AJob)
{
    const int outputCount = static_cast<int>(AJob.OutputStreams.size());
    AJob.LastReport = AJob.TimerStart;
    NotePictureEnds(AJob);
    // The output clock counts from the start time; with copied timestamps a cut keeps the input's.
    const double recordingEnd =
        AJob.RecordingTime > 0 ? (static_cast<double>(OutputWindow(AJob).End) - static_cast<double>(AJob.StartTime)) / 1000000.0
                               : 0.0;
    TPacketPtr pkt = NewPacket();
    if (!pkt)
        throw FFMpegException("av_mallocz fail");
    while (!AJob.StopRequested) {
        AJob.WaitWhilePaused();
        if (AJob.StopRequested)
            break;
        double smallestOutput;
        const int file = ChooseInputFile(AJob, smallestOutput);
        if (file < 0)
            break;
        if (AJob.RecordingTime > 0 && smallestOutput >= recordingEnd)
            break;
        if (PastRecordingEnd(AJob))
            break;
        if (FileSizeReached(AJob))
            break;
        const TRead got = ReadPacket(AJob, file, pkt.get());
        if (got == TRead::Again)
            continue;
        if (got == TRead::Stop)
            break;
        if (got == TRead::End) {
            if (AJob.Shortest)
                break;
            continue;
        }
        NoteReach(AJob, file, pkt.get());
        const TInputFileInfo& info = AJob.FileTable[file];
        if (AJob.PacketDump) {
            const AVFormatContext* ic = AJob.RunInputFiles[file].get();
            const AVStream* st = pkt->stream_index < static_cast<int>(ic->nb_streams) ? ic->streams[pkt->stream_index]
                                                                                       : nullptr;
            if (st)
                AVFormatHlpr::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt.get(), AJob.HexDump, st);
        }
        if (pkt->stream_index < info.StreamCount) {
            const int number = info.FirstStream + pkt->stream_index;
            TInputStreamInfo& is = *AJob.InputStreams[number];
            if (is.Discard != 1) {
                // One lost or damaged packet (a reception glitch in a recording) costs a moment of
                // picture or sound, not the file: whether the run counts as finished is left to the
                // length reached, the decoders' error rate and the writes.
                if (pkt->flags & AV_PKT_FLAG_CORRUPT)
                    AJob.Log(1, Format("Corrupt input packet in stream #%d.%d", is.FileIndex, is.StreamIndex), 0);
                CorrectTimestamps(AJob, is, pkt.get());
                if (AJob.ProcessPacket(&is, number, AJob.OutputStreams, outputCount, pkt.get()) < 0) {
                    AJob.Log(1, Format("Error while decoding stream #%d.%d", is.FileIndex, is.StreamIndex), 0);
                    AVCodecHlpr::av_packet_unref(pkt.get());
                    continue;
                }
            }
        }
        AVCodecHlpr::av_packet_unref(pkt.get());
        ReportWhenDue(AJob);
    }
}

void EndOfRun(TCustomFFmpegHlpr& AJob)
{
    const int outputCount = static_cast<int>(AJob.OutputStreams.size());
    // A stopped run closes with what it has written: the frames still held by the decoders and
    // encoders are dropped, since an encoder's look-ahead can hold seconds of work; only a video
    // stream that has given no picture yet gives what its encoder holds.
    const bool stopped = AJob.StopRequested.load();
    for (size_t n = 0; !stopped && n < AJob.InputStreams.size(); ++n)
        if (AJob.InputStreams[n]->DecodingNeeded == 1)
            AJob.ProcessPacket(AJob.InputStreams[n].get(), static_cast<int>(n), AJob.OutputStreams, outputCount,
                               nullptr);
    if (stopped)
        DrainPictureless(AJob);
    for (int k = 0; k < AJob.RunOutputFileCount; ++k)
        WriteTrailer(AJob, k);
    Report(AJob, true);
    AJob.CloseOpenOutputCodecs();
    AJob.CloseOpenInputCodecs();
    if (!AJob.StopRequested)
        CheckCompleteness(AJob);
    AJob.Finished = !AJob.StopRequested.load() && !AJob.InputFailed && !AJob.AnyWriteFailed();
    NoteOutputMedia(AJob);
    AJob.ReleaseRunState();
}

void NoteOutputMedia(TCustomFFmpegHlpr& AJob)
{
    for (int k = 0; k < AJob.RunOutputFileCount && k < MAX_FILES; ++k)
        AJob.CreatedOutputs[k].WithoutMedia = MissingMedia(AJob, k).Any();
}

}  // namespace runstage
