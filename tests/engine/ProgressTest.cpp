// The progress report and the video statistics file: figures and texts on a hand-made run state,
// then the events and the statistics of a whole conversion.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <vector>

#include "tests/engine/OutputBench.h"
#include "tests/engine/RunFixtures.h"

namespace {

using outputbench::TOutputBench;

// The arguments of one OnJobProgress call, in order; the tests below expect -1 in Frame, Fps and
// Quality when that figure is not known.
struct TEvent {
    int Frame, Fps, Duration;
    float Quality, BitRate;
    int64_t Size;
    int Total;
};

class ProgressTest : public ::testing::Test {
protected:
    // Every bench needs the libraries; a failed load stops the test and shows LoadErrMsg.
    void SetUp() override { ASSERT_TRUE(TOutputBench::LoadLibraries()) << LoadErrMsg; }

    // Records each progress event in AEvents. A job with a listener hands its figures to the
    // listener instead of logging the status line, as BitRateAndSizeReachTheEvent expects.
    static void Listen(TOutputBench& ABench, std::vector<TEvent>& AEvents)
    {
        ABench.Job.OnJobProgress = [&AEvents](TCustomFFmpegHlpr*, int AFrame, int AFps, int ADuration, float AQuality,
                                              float ABitRate, int64_t ASize, int ATotal) {
            AEvents.push_back({AFrame, AFps, ADuration, AQuality, ABitRate, ASize, ATotal});
        };
    }

    // ALast marks the final report, which also logs the summary and tags the status line with L.
    static void Report(TOutputBench& ABench, bool ALast = false)
    {
        ABench.Job.PrintReport(ABench.Job.OutputFiles, ABench.Job.OutputStreams,
                               static_cast<int>(ABench.Job.OutputStreams.size()), ALast);
    }

    // Output file 0 reads as ABytes long.
    static void GiveOutputSize(TOutputBench& ABench, size_t ABytes)
    {
        const std::string path = ABench.Dir.File("sized.bin");
        std::ofstream(path, std::ios::binary) << std::string(ABytes, 'x');
        AVFormatContext* oc = ABench.Output();
        ASSERT_GE(AVFormatHlpr::avio_open(&oc->pb, path.c_str(), AVIO_FLAG_READ), 0);
    }

    static void RunFor(TOutputBench& ABench, double ASeconds)
    {
        // Moves TimerStart back by ASeconds in microseconds, so the next report sees about
        // ASeconds elapsed; each call sets it anew rather than adding to it.
        ABench.Job.TimerStart = AVUtilHlpr::av_gettime_relative() - static_cast<int64_t>(ASeconds * 1000000);
    }
};

// Without a video stream the picture figures are -1. Duration comes from the audio, where 220500
// samples at 1/44100 s make 5000 ms, and Total passes TotalDuration through.
TEST_F(ProgressTest, AudioOnlyHasNoPictureFigures)
{
    TOutputBench bench;
    std::vector<TEvent> events;
    Listen(bench, events);
    TOutputStreamInfo& os = bench.AddAudio("mp2", 44100, 2);
    os.OutputPts = 44100 * 5;
    bench.Job.TotalDuration = 9000;
    Report(bench);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Frame, -1);
    EXPECT_EQ(events[0].Fps, -1);
    EXPECT_FLOAT_EQ(events[0].Quality, -1.0f);
    EXPECT_EQ(events[0].Duration, 5000);
    EXPECT_EQ(events[0].Total, 9000);
}

// FrameNumber stays 0, so neither report, not even the last, raises an event or logs a line,
// though the audio has advanced one second.
TEST_F(ProgressTest, NothingBeforeTheFirstPicture)
{
    TOutputBench bench;
    std::vector<TEvent> events;
    Listen(bench, events);
    bench.AddVideo("mpeg4", 64, 48, 25);
    bench.AddAudio("mp2", 44100, 2).OutputPts = 44100;
    Report(bench);
    Report(bench, true);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(bench.Logs.empty());
}

TEST_F(ProgressTest, FramesPerSecondAndTheSmallestStreamTime)
{
    TOutputBench bench;
    std::vector<TEvent> events;
    Listen(bench, events);
    TOutputStreamInfo& video = bench.AddVideo("mpeg4", 64, 48, 25);
    TOutputStreamInfo& audio = bench.AddAudio("mp2", 44100, 2);
    video.FrameNumber = 250;
    video.Stream->time_base = AVRational{1, 100};
    video.OutputPts = 1275;                 // 12.75 s
    audio.OutputPts = 44100 * 25 / 2;       // 12.5 s
    RunFor(bench, 0.5);
    Report(bench);
    // Counted from the reset TimerStart: 10.2 s, not 10.7 s.
    RunFor(bench, 10.2);
    Report(bench);
    // Duration takes the smaller stream time: the audio's 12.5 s, not the video's 12.75 s.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Fps, 0);   // within the first second
    EXPECT_EQ(events[1].Fps, 25);  // 250 / 10.2 + 0.5, truncated
    EXPECT_EQ(events[1].Frame, 250);
    EXPECT_EQ(events[1].Duration, 12500);
    EXPECT_FLOAT_EQ(events[1].Quality, -1.0f);  // no figures from the encoder yet
}

// The converted time is the stream that came least far; what the output holds is as long as its
// longest stream, reordered pictures shown to their end.
TEST_F(ProgressTest, TheWrittenLengthIsThatOfTheLongestStream)
{
    // With video at 12.75 s and 4 s of sound, 4000 ms are converted and 12750 written. Reordered
    // pictures ending at 12.08 s write 12080 while both streams stand at 12 s. Sound reaching 10.5
    // s writes 10500 while the video's 10 s is the converted time.
    const struct {
        const char* Name;
        int64_t VideoPts, VideoShownEnd;  // 1/100 s
        int64_t AudioPts;                 // 1/44100 s
        int Duration, Written;
    } cases[] = {
        {"SoundStopsEarly", 1275, 1275, 44100 * 4, 4000, 12750},
        {"PicturesReordered", 1200, 1208, 44100 * 12, 12000, 12080},
        {"SoundLongest", 1000, 1000, 44100 * 21 / 2, 10000, 10500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TOutputBench bench;
        std::vector<TEvent> events;
        Listen(bench, events);
        TOutputStreamInfo& video = bench.AddVideo("mpeg4", 64, 48, 25);
        TOutputStreamInfo& audio = bench.AddAudio("mp2", 44100, 2);
        // WrittenDuration stays -1 until a report sets it.
        EXPECT_EQ(bench.Job.WrittenDuration.load(), -1) << "before any report";
        video.FrameNumber = 100;
        video.Stream->time_base = AVRational{1, 100};
        video.OutputPts = c.VideoPts;
        video.ShownEnd = c.VideoShownEnd;
        audio.OutputPts = c.AudioPts;
        Report(bench, true);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].Duration, c.Duration);
        EXPECT_EQ(bench.Job.WrittenDuration.load(), c.Written);
    }
}

// A counted picture with no stream time set gives a Duration of 0, not -1.
TEST_F(ProgressTest, NoStreamTimeYetReportsZero)
{
    TOutputBench bench;
    std::vector<TEvent> events;
    Listen(bench, events);
    bench.AddVideo("mpeg4", 64, 48, 25).FrameNumber = 1;
    Report(bench);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Duration, 0);
}

// 250 frames in 10.0 s give fps 25, 1048576 bytes are 1024kB, OutputPts 200 at 25 fps is 8.00 s,
// and 1048576 × 8 bits over 8 s is 1048.6 kbit/s. A copy has no encoder quality, hence q=-1.0.
TEST_F(ProgressTest, StatusLineOfAStreamCopyWithoutAListener)
{
    TOutputBench bench;
    TOutputStreamInfo& video = bench.AddVideo("mpeg4", 64, 48, 25);
    video.EncodingNeeded = 0;  // a copy
    video.FrameNumber = 250;
    video.OutputPts = 200;  // 8 s
    GiveOutputSize(bench, 1048576);
    RunFor(bench, 10.0);
    bench.Job.Verbosity = 1;
    Report(bench);
    ASSERT_EQ(bench.Logs.size(), 1u);
    EXPECT_EQ(bench.Logs[0], "1 frame=  250 fps= 25 q=-1.0 size=    1024kB time=8.00 bitrate=1048.6kbits/s");
    // Verbosity 2 appends the counts of duplicated and dropped frames.
    bench.Job.Verbosity = 2;
    Report(bench);
    EXPECT_EQ(bench.Logs.back(),
              "1 frame=  250 fps= 25 q=-1.0 size=    1024kB time=8.00 bitrate=1048.6kbits/s dup=0 drop=0");
}

// The event carries the unrounded rate, 1048576 × 8 / 8 s / 1000 = 1048.576 kbit/s, and the size
// in bytes.
TEST_F(ProgressTest, BitRateAndSizeReachTheEvent)
{
    TOutputBench bench;
    std::vector<TEvent> events;
    Listen(bench, events);
    TOutputStreamInfo& video = bench.AddVideo("mpeg4", 64, 48, 25);
    video.FrameNumber = 200;
    video.OutputPts = 200;
    GiveOutputSize(bench, 1048576);
    Report(bench);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NEAR(events[0].BitRate, 1048.576f, 0.001f);
    EXPECT_EQ(events[0].Size, 1048576);
    EXPECT_EQ(events[0].Duration, 8000);
    EXPECT_TRUE(bench.Logs.empty());  // a listener gets the figures instead of the line
}

// At verbosity 0 only the last report logs: the status line, marked L, followed by the summary.
TEST_F(ProgressTest, VerbosityZeroLogsOnlyTheLastReport)
{
    TOutputBench bench;
    bench.AddVideo("mpeg4", 64, 48, 25).FrameNumber = 1;
    bench.Job.Verbosity = 0;
    Report(bench);
    EXPECT_TRUE(bench.Logs.empty());
    Report(bench, true);
    ASSERT_EQ(bench.Logs.size(), 2u);  // the status line and the summary
    EXPECT_NE(bench.Logs[0].find("frame=    1 fps=  0 q=-1.0 L"), std::string::npos) << bench.Logs[0];
}

// Overhead compares the output's size with the streams' total: 2611200 / (2048000 + 512000) − 1 =
// 2.00%, and the sizes divided by 1024 give 2000kB and 500kB. With every size at 0 it reads 0.00%.
// The no-op listener keeps the status line out of Logs, leaving the summary alone.
TEST_F(ProgressTest, TheSummaryAtTheEnd)
{
    struct {
        int64_t video, audio, extra;
        size_t total;
        const char* text;
    } cases[] = {
        {2048000, 512000, 0, 2611200, "1 video:2000kB audio:500kB global headers:0kB muxing overhead 2.00%\r\n"},
        {0, 0, 0, 0, "1 video:0kB audio:0kB global headers:0kB muxing overhead 0.00%\r\n"},
    };
    for (const auto& c : cases) {
        TOutputBench bench;
        bench.Job.OnJobProgress = [](TCustomFFmpegHlpr*, int, int, int, float, float, int64_t, int) {};
        bench.AddVideo("mpeg4", 64, 48, 25).FrameNumber = 10;
        bench.Job.VideoSize = c.video;
        bench.Job.AudioSize = c.audio;
        bench.Job.ExtraSize = c.extra;
        GiveOutputSize(bench, c.total);
        Report(bench, true);
        ASSERT_EQ(bench.Logs.size(), 1u);
        EXPECT_EQ(bench.Logs[0], c.text);
    }
}

// LastQuality 354 is 3 × 118, read as q=3.0; it adds one to bin 3 of the histogram, shown as one
// digit per bin. Each plane's error sum is 64 × 48 × 65: over the 64×48 luma that is a mean of 65,
// or 30.00 dB. Over each quarter-size chroma plane it is 260, or 23.98 dB, and over all 4608
// samples 130, or 26.99 dB.
TEST_F(ProgressTest, QuantiserHistogramAndPsnr)
{
    TOutputBench bench;
    TOutputStreamInfo& video = bench.AddVideo("mpeg4", 64, 48, 25);
    video.FrameNumber = 1;
    video.HaveQualityStats = 1;
    video.LastQuality = 3 * 118;
    video.LastErrors[0] = video.LastErrors[1] = video.LastErrors[2] = 64 * 48 * 65;
    video.Encoder->flags |= AV_CODEC_FLAG_PSNR;
    bench.Job.QuantiserHistogram = 1;
    Report(bench);
    EXPECT_EQ(bench.Job.QpHistogram[3], 1);
    ASSERT_EQ(bench.Logs.size(), 1u);
    EXPECT_NE(bench.Logs[0].find("q=3.0 00010000000000000000000000000000PSNR=Y:30.00 U:23.98 V:23.98 *:26.99 size="),
              std::string::npos)
        << bench.Logs[0];
}

// Here time 1.000 is 25 pictures at 25 fps, and the 4800-byte frame over 1/25 s is 960.0 kbit/s.
// The 120000 bytes written so far are 117kB and, over 1 s, an average of 960.0 kbit/s.
TEST_F(ProgressTest, OneStatisticsLine)
{
    TOutputBench bench;
    TOutputStreamInfo& video = bench.AddVideo("mpeg4", 64, 48, 25);
    video.FrameNumber = 25;
    video.SyncOpts = 25;
    video.HaveQualityStats = 1;
    video.LastQuality = 3 * 118;
    video.LastPictType = AV_PICTURE_TYPE_P;
    bench.Job.VideoSize = 120000;
    const std::string path = bench.Dir.File("vstats.log");
    bench.Job.VideoStatsFileName = path;
    bench.Job.WriteVideoStats(bench.Output(), &video, 4800);
    bench.Job.VideoStatsFile.reset();
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "frame=    25 q= 3.0 f_size=   4800 s_size=      117kB time= 1.000 br=   960.0kbits/s "
                    "avg_br=   960.0kbits/s type= P\n");
}

// The directory "missing" does not exist, so the file cannot be opened and the exception's text
// names the path.
TEST_F(ProgressTest, AStatisticsFileThatCannotBeMade)
{
    TOutputBench bench;
    TOutputStreamInfo& video = bench.AddVideo("mpeg4", 64, 48, 25);
    bench.Job.VideoStatsFileName = bench.Dir.File("missing/vstats.log");
    try {
        bench.Job.WriteVideoStats(bench.Output(), &video, 100);
        FAIL() << "no exception";
    } catch (const FFMpegException& e) {
        EXPECT_EQ(std::string(e.what()), "fopen fail: " + bench.Job.VideoStatsFileName);
    }
}

// The figures that the reports and the final statistics read are those of the job's own run: a
// run starts them from zero, and they are still there once the run has released its state.
TEST_F(ProgressTest, EachRunCountsItsTotalsFromZeroAndKeepsThem)
{
    std::recursive_mutex lock;
    TCustomFFmpegHlpr job(lock);
    std::vector<int64_t> atStart;
    job.TestRunBody = [&](TCustomFFmpegHlpr& AJob) {
        atStart.push_back(AJob.VideoSize + AJob.AudioSize + AJob.ExtraSize + AJob.DupFrames + AJob.DropFrames +
                          AJob.QpHistogram[5]);
        AJob.VideoSize += 1000;
        AJob.AudioSize += 200;
        AJob.ExtraSize += 30;
        AJob.DupFrames += 4;
        AJob.DropFrames += 5;
        AJob.QpHistogram[5] += 6;
    };
    // Both runs must end holding exactly one body's additions, so the second run adds nothing to
    // the first's.
    for (int run = 1; run <= 2; ++run) {
        job.Run();
        EXPECT_EQ(job.VideoSize, 1000) << "run " << run;
        EXPECT_EQ(job.AudioSize, 200) << "run " << run;
        EXPECT_EQ(job.ExtraSize, 30) << "run " << run;
        EXPECT_EQ(job.DupFrames, 4) << "run " << run;
        EXPECT_EQ(job.DropFrames, 5) << "run " << run;
        EXPECT_EQ(job.QpHistogram[5], 6) << "run " << run;
    }
    EXPECT_EQ(atStart, (std::vector<int64_t>{0, 0}));
}

// A 3 s clip at 25 fps converts to 75 pictures. Reports must never go back in frame, time or size,
// and each must carry the input's length in ms as Total.
TEST_F(ProgressTest, EventsOfAWholeConversionAndItsStatisticsFile)
{
    RUNTEST_REQUIRE_MEDIA();
    testmedia::TTempDir dir;
    const std::string input = dir.File("clip.nut"), output = dir.File("clip.avi"), stats = dir.File("vstats.log");
    ASSERT_TRUE(testmedia::MakeClip(input, 3.0, "320x240:rate=25", "44100:2", "-c:v mjpeg -q:v 5 -c:a pcm_s16le"));

    using TClock = std::chrono::steady_clock;
    struct TTimed {
        TEvent Event;
        TClock::time_point At;
    };
    std::vector<TTimed> events;
    runtest::TRunner runner;
    constexpr int interval = 40;
    runner.Converter.SetProgressInterval(interval);
    runner.Converter.SetOnProgress([&](int, int AFrame, int AFps, int ADuration, float AQuality, float ABitRate,
                                       int64_t ASize, int ATotal) {
        // Appends to events happen under runner.FLock.
        std::lock_guard lock(runner.FLock);
        events.push_back({{AFrame, AFps, ADuration, AQuality, ABitRate, ASize, ATotal}, TClock::now()});
    });
    const int index = runner.Add(input, output, "vstats_file=" + stats);
    ASSERT_GE(index, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(1));
    EXPECT_TRUE(runner.FinishedOf(index)) << runner.AllLogs();

    ASSERT_GE(events.size(), 1u);
    const double inputMs = testmedia::ProbeDuration(input) * 1000;
    for (size_t i = 0; i < events.size(); ++i) {
        const TEvent& e = events[i].Event;
        EXPECT_GE(e.Frame, 1);
        EXPECT_NEAR(e.Total, inputMs, 1);
        if (i > 0) {
            EXPECT_GE(e.Frame, events[i - 1].Event.Frame);
            EXPECT_GE(e.Duration, events[i - 1].Event.Duration);
            EXPECT_GE(e.Size, events[i - 1].Event.Size);
        }
        // At most one per interval; only the last report may follow sooner.
        if (i > 0 && i + 1 < events.size()) {
            EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(events[i].At - events[i - 1].At).count(),
                      interval - 5);
        }
    }
    const TEvent& last = events.back().Event;
    // 3.0 s at 25 fps makes 75 pictures.
    EXPECT_EQ(last.Frame, 75);
    // Within one picture (40 ms) of the file's length, which the sound's last frame may lengthen.
    EXPECT_NEAR(last.Duration / 1000.0, testmedia::ProbeDuration(output), 0.0401);

    std::ifstream in(stats);
    // One line per picture, in the format that OneStatisticsLine checks figure by figure.
    const std::regex line(R"(frame= +\d+ q= +\d+\.\d f_size= +\d+ s_size= +\d+kB time= +\d+\.\d{3} )"
                          R"(br= +\d+\.\dkbits/s avg_br= +\d+\.\dkbits/s type= [IPB])");
    int lines = 0;
    for (std::string l; std::getline(in, l); ++lines) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
    }
    EXPECT_EQ(lines, 75);
}

}  // namespace
