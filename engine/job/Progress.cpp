// Progress of a run: the figures of the progress event (or the status line when nobody listens),
// the summary at the end, the quantiser histogram, and the video statistics file.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/FFmpegHlpr.h"

namespace {

// The encoder reports its quality in lambda units, and dividing by this factor gives the
// quantiser: a LastQuality of 590 reads as q=5.0.
constexpr double kLambdaPerQuantiser = 118.0;  // FF_QP2LAMBDA

// The status line: every piece goes after the text so far, into the room that is left.
class TStatusLine {
public:
    template <typename... Args>
    void Append(const char* AFormat, Args... AArgs)
    {
        const size_t len = std::strlen(FText);
        // Each piece gets only the room left after the current text. Once just the terminating
        // byte remains, later pieces are skipped.
        if (len + 1 < sizeof(FText))
            MyUtilHlpr::my_snprintf(FText + len, sizeof(FText) - len, AFormat, AArgs...);
    }
    const char* Text() const { return FText; }

private:
    // Zero-filled, so the first strlen finds an empty text.
    char FText[1024] = {};
};

// An encoded stream takes its type from the encoder context. A stream copy takes it from its
// parameters, and a stream with neither is unknown.
AVMediaType StreamType(const TOutputStreamInfo& AOutput)
{
    if (AOutput.Encoder)
        return AOutput.Encoder->codec_type;
    return AOutput.Stream && AOutput.Stream->codecpar ? AOutput.Stream->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN;
}

// The encoder's last quantiser; -1 for a stream copy or before the encoder gave any figures.
float StreamQuality(const TOutputStreamInfo& AOutput)
{
    if (!AOutput.EncodingNeeded || !AOutput.HaveQualityStats)
        return -1.0f;
    return static_cast<float>(AOutput.LastQuality / kLambdaPerQuantiser);
}

int64_t OutputFileSize(AVFormatContext* AOutputFile)
{
    // Muxers that write no file of their own have no byte stream.
    if (!AOutputFile || !AOutputFile->pb)
        return 0;
    // Output that cannot report a size gives a negative value. The current write position then
    // stands for the bytes written, and a negative result is reported as 0.
    int64_t size = AVFormatHlpr::avio_size(AOutputFile->pb);
    if (size < 0)
        size = AVFormatHlpr::avio_seek(AOutputFile->pb, 0, SEEK_CUR);
    return std::max<int64_t>(size, 0);
}

}  // namespace

double TCustomFFmpegHlpr::Psnr(double ARatio)
{
    return static_cast<double>(-10.0L * std::log(static_cast<long double>(ARatio)) / std::log(10.0L));
}

void TCustomFFmpegHlpr::PrintReport(TOutputContextPtr* AOutputFiles, TOutputStreamList& AOutputStreams,
                                    int AOutputStreamCount, bool AIsLastReport)
{
    // Only the first output file's bytes count toward the size and bit rate.
    const int64_t totalSize = OutputFileSize(AOutputFiles && AOutputFiles[0] ? AOutputFiles[0].get() : nullptr);
    TStatusLine line;
    int frameNumber = -1, fps = -1;
    float quality = -1.0f;
    bool videoSeen = false, haveTime = false;
    double convertedTime = 0, longestTime = 0;

    // Bounded by the list's size, so a larger count cannot index past the list.
    const int count = std::min<int>(AOutputStreamCount, static_cast<int>(AOutputStreams.size()));
    for (int i = 0; i < count; ++i) {
        const TOutputStreamInfo& os = *AOutputStreams[i];
        const AVCodecContext* enc = os.Encoder;
        if (StreamType(os) == AVMEDIA_TYPE_VIDEO) {
            const float q = StreamQuality(os);
            // Only the first video stream gives the frame count, fps and main q. Each later video
            // stream adds just its own q.
            if (videoSeen) {
                line.Append("q=%2.1f ", static_cast<double>(q));
            } else {
                // Until the first video stream has a frame, nothing is reported and the durations
                // are left as they were.
                if (os.FrameNumber < 1)
                    return;
                videoSeen = true;
                frameNumber = os.FrameNumber;
                const float elapsed = static_cast<float>((AVUtilHlpr::av_gettime_relative() - TimerStart) / 1000000.0);
                // Rounded to the nearest whole frame: 250 frames in 10 s gives 25. Within the
                // first second, fps reads 0.
                fps = elapsed > 1.0f ? static_cast<int>(frameNumber / static_cast<double>(elapsed) + 0.5) : 0;
                quality = q;
                line.Append("frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, static_cast<double>(quality));
                if (AIsLastReport)
                    line.Append("L");
                // The histogram grows once per report, not once per frame. Only buckets 0 to 31
                // are shown, each as log2(count+1) rounded: 15 hits print "4".
                if (QuantiserHistogram && os.EncodingNeeded && os.HaveQualityStats) {
                    const long long qp = std::llrint(os.LastQuality / kLambdaPerQuantiser);
                    if (qp >= 0 && qp < 52)
                        ++QpHistogram[qp];
                    for (int j = 0; j < 32; ++j)
                        line.Append("%X", static_cast<int>(std::llrint(std::log(QpHistogram[j] + 1.0) / std::log(2.0))));
                }
                if (enc && (enc->flags & AV_CODEC_FLAG_PSNR) && (AIsLastReport || os.HaveQualityStats)) {
                    double errorSum = 0, scaleSum = 0;
                    line.Append("PSNR=");
                    for (int j = 0; j < 3; ++j) {
                        // The last report uses the encoder's error summed over the run, so its
                        // scale is multiplied by the frame count. Other reports use the last
                        // frame's errors.
                        const double error = AIsLastReport ? static_cast<double>(enc->error[j])
                                                           : static_cast<double>(os.LastErrors[j]);
                        double scale = enc->width * static_cast<double>(enc->height) * 255.0 * 255.0;
                        if (AIsLastReport)
                            scale *= frameNumber;
                        // Each chroma plane is taken as a quarter of the luma samples.
                        if (j)
                            scale /= 4;
                        errorSum += error;
                        scaleSum += scale;
                        line.Append("%c:%2.2f ", "YUV"[j], Psnr(error / scale));
                    }
                    // The combined figure divides the summed errors by the summed scales. It is
                    // not an average of the three dB values.
                    line.Append("*:%2.2f ", Psnr(errorSum / scaleSum));
                }
            }
        }
        // The converted time is the smallest positive time over the streams, so the slowest stream
        // sets it.
        if (os.Stream && os.OutputPts > 0 && os.OutputPts != AV_NOPTS_VALUE) {
            const double t = static_cast<double>(os.OutputPts) * av_q2d(os.Stream->time_base);
            if (t > 0 && (!haveTime || t < convertedTime)) {
                convertedTime = t;
                haveTime = true;
            }
        }
        // The shown end counts too, so a picture still on screen past its last timestamp lengthens
        // the file.
        if (os.Stream)
            longestTime = std::max(longestTime, static_cast<double>(std::max(os.OutputPts, os.ShownEnd)) *
                                                    av_q2d(os.Stream->time_base));
    }
    // The file holds as much as its longest stream, however far the others have come.
    WrittenDuration = static_cast<int>(std::min(longestTime * 1000, double(INT32_MAX)));
    // Until some stream has a time the converted time is reported as 0.
    if (haveTime)
        ReportedDuration =
            std::max(ReportedDuration, static_cast<int>(std::min(std::max(convertedTime, 0.01) * 1000, double(INT32_MAX))));
    const int currentDuration = ReportedDuration;
    // Raised to at least 10 ms, so that the bit rate never divides by zero.
    convertedTime = std::max(convertedTime, 0.01);

    if (OnJobProgress || Verbosity > 0 || AIsLastReport) {
        // 1,250,000 bytes over 10 s gives 1000 kbits/s.
        const double bitRate = totalSize * 8 / convertedTime / 1000.0;
        line.Append("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", totalSize / 1024.0, convertedTime, bitRate);
        if (Verbosity > 1)
            line.Append(" dup=%d drop=%d", DupFrames, DropFrames);
        // A listener gets the figures in place of the status line, which is then not logged.
        if (OnJobProgress)
            OnJobProgress(this, frameNumber, fps, currentDuration, quality, static_cast<float>(bitRate), totalSize,
                          TotalDuration);
        else
            Log(1, line.Text(), 0);
    }

    if (AIsLastReport && LogWanted(0)) {
        const int64_t raw = AudioSize + VideoSize + ExtraSize;
        // The share of the file's bytes beyond the streams' own: 1,030,000 bytes for 1,000,000 raw
        // gives 3%. With no raw bytes it reads 0.
        const double overhead = raw > 0 ? (totalSize - raw) * 100.0 / raw : 0.0;
        Log(1,
            Format("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%", VideoSize / 1024.0,
                   AudioSize / 1024.0, ExtraSize / 1024.0, overhead) +
                "\r\n",
            0);
    }
}

void TCustomFFmpegHlpr::WriteVideoStats(AVFormatContext* AOutputFile, TOutputStreamInfo* AOutputStream, int AFrameSize)
{
    // The file is opened at the first call and stays open in VideoStatsFile for the rest of the
    // run. A failed open raises.
    if (!VideoStatsFile) {
        VideoStatsFile.reset(MyUtilHlpr::my_fopen(VideoStatsFileName.c_str(), "w"));
        if (!VideoStatsFile)
            throw FFMpegException("fopen fail: " + VideoStatsFileName);
    }
    const AVCodecContext* enc = AOutputStream->Encoder;
    if (!enc || enc->codec_type != AVMEDIA_TYPE_VIDEO)
        return;
    // Before the encoder's first figures the quantiser reads 0 and the picture type "?".
    const double quality = AOutputStream->HaveQualityStats ? AOutputStream->LastQuality / kLambdaPerQuantiser : 0.0;
    MyUtilHlpr::my_fprintf(VideoStatsFile.get(), "frame= %5d q= %2.1f ", AOutputStream->FrameNumber, quality);
    if (enc->flags & AV_CODEC_FLAG_PSNR)
        MyUtilHlpr::my_fprintf(VideoStatsFile.get(), "PSNR= %6.2f ",
                               Psnr(static_cast<double>(AOutputStream->LastErrors[0]) /
                                    (enc->width * static_cast<double>(enc->height) * 255.0 * 255.0)));
    MyUtilHlpr::my_fprintf(VideoStatsFile.get(), "f_size= %6d ", AFrameSize);
    const double frameTime = av_q2d(enc->time_base);
    // The stream's frame position times the encoder's frame duration, with a 10 ms floor.
    const double time = std::max(static_cast<double>(AOutputStream->SyncOpts) * frameTime, 0.01);
    // The bit rate of this frame alone: 5000 bytes at a time base of 1/25 gives 1000 kbits/s.
    const double bitRate = AFrameSize * 8 / frameTime / 1000.0;
    const double avgBitRate = VideoSize * 8 / time / 1000.0;
    MyUtilHlpr::my_fprintf(VideoStatsFile.get(), "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                           VideoSize / 1024.0, time, bitRate, avgBitRate);
    MyUtilHlpr::my_fprintf(VideoStatsFile.get(), "type= %c\n",
                           AVUtilHlpr::av_get_picture_type_char(static_cast<AVPictureType>(AOutputStream->LastPictType)));
}
