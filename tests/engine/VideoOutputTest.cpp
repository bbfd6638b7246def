// Video output through whole conversions: frame-rate sync by dropping and duplicating, crop, pad
// and scale checked on raw pictures, deinterlacing, quality, intra-only, two-pass, subtitles, and a
// broken input that must end its own job cleanly without touching another job's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/engine/RunFixtures.h"

namespace {

using runtest::TRunner;

class VideoOutputTest : public testlibs::TMediaFixture<> {
protected:
    // Runs one job AInput -> AOutput with the option lines AOptions; the job's index, or -1.
    int Convert(TRunner& ARunner, const std::string& AInput, const std::string& AOutput, const std::string& AOptions,
                int APadColor = 0)
    {
        const int index = ARunner.Converter.AddInputFile(AInput, nullptr);
        EXPECT_GE(index, 0) << ARunner.Converter.LastErrMsg;
        if (index < 0)
            return -1;
        TOutputOptions opts;
        InitOutputOptions(opts);
        opts.ExtOptions = AOptions;
        opts.PadColor = APadColor;
        EXPECT_TRUE(ARunner.Converter.SetOutputFile(index, AOutput, &opts)) << ARunner.Converter.LastErrMsg;
        EXPECT_TRUE(ARunner.RunAll(1));
        return index;
    }

    testmedia::TTempDir Dir;
};

// What the drop-and-duplicate rule gives for AFrames input pictures at AInRate into AOutRate: the
// first picture fills the frames up to its time and sets where the pictures sit on the frame grid;
// every later one is due at the frame nearest its time, the frames before it repeating the picture
// before it, and one that comes more than 0.7 frame late is kept back for the next frame, where a
// later picture may take its place. The end of input shows a picture still kept back.
struct TSyncResult {
    int Frames = 0, Dups = 0, Drops = 0;
};
TSyncResult SimulateVsync(int AFrames, int AInRate, int AOutRate)
{
    TSyncResult r;
    int64_t sync = 0;
    bool kept = false, shown = false;
    double phase = 0;
    for (int i = 0; i < AFrames; ++i) {
        const int64_t ptsUs = (int64_t(i) * 1000000 + AInRate / 2) / AInRate;
        const double inputFrames = (ptsUs / 1000000.0) / (1.0 / AOutRate);
        const double vdelta = inputFrames - static_cast<double>(sync);
        if (!kept) {
            int copies = 1;
            if (vdelta < -1.1)
                copies = 0;
            else if (vdelta > 1.1)
                copies = static_cast<int>(std::llrint(vdelta));
            if (copies == 0) {
                ++r.Drops;
                continue;
            }
            r.Dups += copies - 1;
            r.Frames += copies;
            sync += copies;
            phase = vdelta - (copies - 1);
            kept = shown = true;
            continue;
        }
        const double due = vdelta - phase;
        const int before = due > 0.5 ? static_cast<int>(std::ceil(due - 0.5)) : 0;
        const bool hold = before == 0 && due < -0.7;
        if (!shown && before == 0)
            ++r.Drops;
        r.Dups += std::max(0, before - (shown ? 0 : 1));
        r.Frames += before + (hold ? 0 : 1);
        sync += before + (hold ? 0 : 1);
        shown = !hold;
    }
    if (kept && !shown)
        ++r.Frames;
    return r;
}

TEST_F(VideoOutputTest, FrameRateChangeDuplicatesAndDropsAsComputed)
{
    struct {
        int in, out;
    } cases[] = {{25, 30}, {30, 25}};
    for (const auto& c : cases) {
        const std::string input = Dir.File("rate" + std::to_string(c.in) + ".nut");
        ASSERT_TRUE(testmedia::MakeClip(input, 2.0, "160x120:rate=" + std::to_string(c.in), "", "-c:v mjpeg -q:v 5"));
        const std::string output = Dir.File("rate" + std::to_string(c.in) + "-" + std::to_string(c.out) + ".avi");
        TRunner runner;
        const int index = Convert(runner, input, output, "r=" + std::to_string(c.out));
        ASSERT_GE(index, 0);
        EXPECT_TRUE(runner.FinishedOf(index)) << runner.AllLogs();
        const TSyncResult want = SimulateVsync(2 * c.in, c.in, c.out);
        const TFFmpegHlpr* job = runner.Converter.FFmpegHlprs(index);
        EXPECT_EQ(job->DupFrames, want.Dups) << c.in << " -> " << c.out;
        EXPECT_EQ(job->DropFrames, want.Drops) << c.in << " -> " << c.out;
        EXPECT_EQ(runtest::FrameCount(output, "v:0"), want.Frames) << c.in << " -> " << c.out;
        EXPECT_GT(c.in < c.out ? want.Dups : want.Drops, 0);
    }
}

TEST_F(VideoOutputTest, TimestampsFromTheInputDropRepeatedOnes)
{
    // vsync 0 into a lower rate: input positions repeat, and such pictures are dropped rather than
    // handed to the encoder, which would refuse them.
    const std::string input = Dir.File("v30.nut");
    ASSERT_TRUE(testmedia::MakeClip(input, 2.0, "160x120:rate=30", "", "-c:v mjpeg -q:v 5"));
    const std::string output = Dir.File("vsync0.avi");
    TRunner runner;
    const int index = Convert(runner, input, output, "vsync=0\nr=25");
    ASSERT_GE(index, 0);
    EXPECT_TRUE(runner.FinishedOf(index)) << runner.AllLogs();
    EXPECT_EQ(runner.Converter.FFmpegHlprs(index)->DropFrames, 10);
    EXPECT_EQ(runtest::FrameCount(output, "v:0"), 50);
}

// The Y, U and V planes of the first picture of a raw yuv420p file.
struct TRawPicture {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Bytes;
    uint8_t Y(int x, int y) const { return Bytes[y * Width + x]; }
    uint8_t U(int x, int y) const { return Bytes[Width * Height + y * (Width / 2) + x]; }
    uint8_t V(int x, int y) const { return Bytes[Width * Height * 5 / 4 + y * (Width / 2) + x]; }
};

TRawPicture ReadRawPicture(const std::string& APath, int AWidth, int AHeight)
{
    TRawPicture p{AWidth, AHeight, {}};
    std::ifstream in(APath, std::ios::binary);
    p.Bytes.assign(std::istreambuf_iterator<char>(in), {});
    return p;
}

TEST_F(VideoOutputTest, CropScaleAndPadGiveTheSizeAndThePadColour)
{
    // Grey with a white band in the top 16 rows, which the crop removes.
    const std::string input = Dir.File("banded.nut");
    ASSERT_TRUE(testmedia::FFmpeg("-f lavfi -i color=c=gray:s=320x240:r=25,drawbox=x=0:y=0:w=320:h=16:color=white:t=fill"
                                  " -t 0.4 -c:v ffv1 -pix_fmt yuv420p " +
                                  testmedia::Quote(input)));
    const std::string output = Dir.File("padded.yuv");
    TRunner runner;
    const int index = Convert(runner, input, output,
                              "croptop=16\ns=160x120\npadtop=8\npadbottom=8\npadleft=8\npadright=8\nvcodec=rawvideo",
                              0x0000FF);  // red
    ASSERT_GE(index, 0);
    EXPECT_TRUE(runner.FinishedOf(index)) << runner.AllLogs();
    const int* colour = runner.Converter.FFmpegHlprs(index)->PadColor;
    const int w = 176, h = 136;
    const TRawPicture pic = ReadRawPicture(output, w, h);
    ASSERT_EQ(pic.Bytes.size() % (w * h * 3 / 2), 0u);
    ASSERT_GE(pic.Bytes.size(), size_t(w * h * 3 / 2));
    for (int x = 0; x < w; ++x) {
        EXPECT_EQ(pic.Y(x, 0), colour[0]);
        EXPECT_EQ(pic.Y(x, h - 1), colour[0]);
    }
    for (int y = 0; y < h; ++y) {
        EXPECT_EQ(pic.Y(0, y), colour[0]);
        EXPECT_EQ(pic.Y(w - 1, y), colour[0]);
    }
    EXPECT_EQ(pic.U(0, 0), colour[1]);
    EXPECT_EQ(pic.V(w / 2 - 1, h / 2 - 1), colour[2]);
    // Inside: grey everywhere, the white band cropped away.
    for (int y = 8; y < h - 8; y += 9)
        for (int x = 8; x < w - 8; x += 13)
            EXPECT_NEAR(pic.Y(x, y), 126, 6) << x << "," << y;
    EXPECT_NEAR(pic.U(w / 4, h / 4), 128, 3);
}

TEST_F(VideoOutputTest, DeinterlaceRuns)
{
    const std::string input = Dir.File("interlaced.nut");
    ASSERT_TRUE(testmedia::FFmpeg("-f lavfi -i testsrc=s=320x240:r=25 -t 1 -vf tinterlace=interleave_top,fieldorder=tff"
                                  " -c:v mpeg2video -flags +ilme+ildct " +
                                  testmedia::Quote(input)));
    const std::string plain = Dir.File("plain.yuv"), deint = Dir.File("deint.yuv");
    TRunner a, b;
    const int ia = Convert(a, input, plain, "vcodec=rawvideo\npix_fmt=yuv420p");
    const int ib = Convert(b, input, deint, "vcodec=rawvideo\npix_fmt=yuv420p\ndeinterlace=1");
    ASSERT_GE(ia, 0);
    ASSERT_GE(ib, 0);
    EXPECT_TRUE(a.FinishedOf(ia));
    EXPECT_TRUE(b.FinishedOf(ib)) << b.AllLogs();
    const TRawPicture p = ReadRawPicture(plain, 320, 240), d = ReadRawPicture(deint, 320, 240);
    ASSERT_EQ(p.Bytes.size(), d.Bytes.size());
    ASSERT_GT(p.Bytes.size(), 0u);
    // First-field rows stay, second-field rows are rebuilt.
    int evenChanged = 0, oddChanged = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            (y % 2 ? oddChanged : evenChanged) += p.Y(x, y) != d.Y(x, y);
    EXPECT_EQ(evenChanged, 0);
    EXPECT_GT(oddChanged, 0);
}

TEST_F(VideoOutputTest, QuantiserScaleReachesTheEncoder)
{
    const std::string input = Dir.File("q.nut");
    ASSERT_TRUE(testmedia::MakeClip(input, 1.0, "160x120:rate=25", "", "-c:v mjpeg -q:v 5"));
    const std::string output = Dir.File("q.avi");
    TRunner runner;
    std::vector<float> qualities;
    runner.Converter.SetOnProgress([&](int, int, int, int, float AQuality, float, int64_t, int) {
        std::lock_guard lock(runner.FLock);
        qualities.push_back(AQuality);
    });
    const int index = Convert(runner, input, output, "qscale=7");
    ASSERT_GE(index, 0);
    ASSERT_FALSE(qualities.empty());
    EXPECT_FLOAT_EQ(qualities.back(), 7.0f);
}

TEST_F(VideoOutputTest, IntraOnlyMakesEveryPictureAKeyFrame)
{
    const std::string input = Dir.File("i.nut");
    ASSERT_TRUE(testmedia::MakeClip(input, 1.0, "160x120:rate=25", "", "-c:v mjpeg -q:v 5"));
    const std::string output = Dir.File("intra.avi");
    TRunner runner;
    const int index = Convert(runner, input, output, "intra=1");
    ASSERT_GE(index, 0);
    EXPECT_TRUE(runner.FinishedOf(index));
    const std::string flags = testmedia::FFprobe("-select_streams v -show_entries packet=flags -of csv=p=0", output);
    EXPECT_EQ(std::count(flags.begin(), flags.end(), '\n'), 25);
    EXPECT_EQ(flags.find("__"), std::string::npos) << flags;  // no packet without the key flag
}

TEST_F(VideoOutputTest, TwoPassWritesAndReadsItsStatistics)
{
    const std::string input = Dir.File("tp.nut");
    ASSERT_TRUE(testmedia::MakeClip(input, 1.0, "160x120:rate=25", "", "-c:v mjpeg -q:v 5"));
    const std::string log = Dir.File("twopass");
    {
        TRunner runner;
        const int index = Convert(runner, input, Dir.File("pass1.avi"), "pass=1\nb=200000\npasslogfile=" + log);
        ASSERT_GE(index, 0);
        EXPECT_TRUE(runner.FinishedOf(index)) << runner.AllLogs();
    }
    std::ifstream stats(log + "-0.log");
    const std::string text((std::istreambuf_iterator<char>(stats)), {});
    EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 25) << "one statistics line per picture";
    TRunner runner;
    const std::string output = Dir.File("pass2.avi");
    const int index = Convert(runner, input, output, "pass=2\nb=200000\npasslogfile=" + log);
    ASSERT_GE(index, 0);
    EXPECT_TRUE(runner.FinishedOf(index)) << runner.AllLogs();
    EXPECT_EQ(runtest::FrameCount(output, "v:0"), 25);
}

TEST_F(VideoOutputTest, TextSubtitlesAreEncodedWithTheirTimes)
{
    const std::string srt = Dir.File("subs.srt");
    std::ofstream(srt) << "1\n00:00:00,200 --> 00:00:00,800\nfirst\n\n2\n00:00:01,000 --> 00:00:01,500\nsecond\n\n";
    const std::string input = Dir.File("withsubs.mkv");
    ASSERT_TRUE(testmedia::FFmpeg("-f lavfi -i testsrc=s=160x120:r=25 -i " + testmedia::Quote(srt) +
                                  " -t 2 -c:v mjpeg -c:s srt " + testmedia::Quote(input)));
    const std::string output = Dir.File("subsout.mkv");
    TRunner runner;
    const int index = Convert(runner, input, output, "vcodec=mpeg4\nscodec=ass");
    ASSERT_GE(index, 0);
    EXPECT_TRUE(runner.FinishedOf(index)) << runner.AllLogs();
    const std::string times =
        testmedia::FFprobe("-select_streams s -show_entries packet=pts_time,duration_time -of csv=p=0", output);
    EXPECT_EQ(times, "0.200000,0.600000\n1.000000,0.500000\n");
}

// A recording that switches from HD to SD halfway (as a broadcast does for its adverts), with crop
// bands for the HD picture that the SD one is too small for: the picture step fails, and the job
// ends not finished with that reason as its error line, not with the SD part silently left out.
// The same recording without the bands converts whole.
struct TSwitchingRecording {
    const char* Name;
    const char* Options;
    bool Finished;
};

void PrintTo(const TSwitchingRecording& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class SwitchingRecordingTest : public VideoOutputTest, public ::testing::WithParamInterface<TSwitchingRecording> {};

TEST_P(SwitchingRecordingTest, APictureStepThatFailsEndsTheJobWithItsReason)
{
    const TSwitchingRecording& row = GetParam();
    const std::string hd = Dir.File("hd.mpg"), sd = Dir.File("sd.mpg"), recording = Dir.File("recording.mpg");
    ASSERT_TRUE(testmedia::MakeMedia(hd, "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=1 -c:v mpeg2video -f mpeg"));
    ASSERT_TRUE(testmedia::MakeMedia(
        sd, "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v mpeg2video -output_ts_offset 1 -f mpeg"));
    {
        std::ofstream out(recording, std::ios::binary);
        for (const std::string& part : {hd, sd})
            out << std::ifstream(part, std::ios::binary).rdbuf();
    }
    const std::string output = Dir.File("recording.avi");
    TRunner runner;
    const int index = Convert(runner, recording, output, row.Options);
    ASSERT_GE(index, 0);
    EXPECT_EQ(runner.FinishedOf(index), row.Finished) << runner.AllLogs();
    EXPECT_EQ(runner.HasLog("error cropping picture", llError), !row.Finished) << runner.AllLogs();
    const int frames = runtest::FrameCount(output, "v:0");
    if (row.Finished) {
        EXPECT_EQ(frames, 50);
    } else {
        EXPECT_GT(frames, 0);  // the HD part came out
        EXPECT_LT(frames, 50);
    }
}

const TSwitchingRecording SwitchingRecordings[] = {
    {"Uncropped", "", true},
    {"CroppedForTheHdPicture", "cropleft=200\ncropright=200", false},
};

INSTANTIATE_TEST_SUITE_P(Recordings, SwitchingRecordingTest, ::testing::ValuesIn(SwitchingRecordings),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(VideoOutputTest, BrokenInputEndsItsJobOnlyAndKeepsWhatWasWritten)
{
    const std::string good = Dir.File("good.nut"), broken = Dir.File("broken.nut");
    ASSERT_TRUE(testmedia::MakeClip(good, 3.0, "320x240:rate=25", "44100:2", "-c:v mjpeg -q:v 5 -c:a pcm_s16le"));
    ASSERT_TRUE(testmedia::MakeClip(broken, 3.0, "320x240:rate=25", "44100:2", "-c:v mjpeg -q:v 5 -c:a pcm_s16le"));
    {
        // From the middle on, the file is garbage.
        std::fstream f(broken, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(0, std::ios::end);
        const auto size = static_cast<std::streamoff>(f.tellg());
        std::vector<char> junk(static_cast<size_t>(size / 2));
        for (size_t i = 0; i < junk.size(); ++i)
            junk[i] = static_cast<char>((i * 7919 + 13) & 0xff);
        f.seekp(size / 2);
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    const std::string goodOut = Dir.File("good.avi"), brokenOut = Dir.File("broken.avi");
    TRunner runner;
    const int ig = runner.Add(good, goodOut), ib = runner.Add(broken, brokenOut);
    ASSERT_GE(ig, 0) << runner.LastErrMsg;
    ASSERT_GE(ib, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(2));
    EXPECT_TRUE(runner.FinishedOf(ig)) << runner.AllLogs();
    EXPECT_FALSE(runner.FinishedOf(ib)) << runner.AllLogs();
    EXPECT_TRUE(runner.HasLog("Error while", llError)) << runner.AllLogs();
    EXPECT_NEAR(testmedia::ProbeDuration(goodOut), 3.0, 0.1);
    const double kept = testmedia::ProbeDuration(brokenOut);
    EXPECT_GT(kept, 0.5);
    EXPECT_LT(kept, 3.0);
    EXPECT_GT(runtest::FrameCount(brokenOut, "v:0"), 10);
}

}  // namespace
