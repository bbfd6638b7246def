// Pictures at their own times. A phone or screen recording whose rate changes, converted to every
// output target, shows each picture from its own time on, in step with its sound, as ffmpeg's
// constant-rate output does; a phone clip whose timestamps jitter converts at the rate ffmpeg takes
// for it; a cut from an MPEG-TS whose clock starts at an hour keeps every picture of its length, and
// a cut into a 25 fps disc no more pictures than its length holds. Each picture shows its input frame
// number as the brightness of its top-left corner, and the tone tells its input second
// (tests/engine/SyncProbe.h).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

#include "tests/engine/RunFixtures.h"
#include "tests/engine/SyncProbe.h"
#include "tests/engine/Targets.h"

namespace {

using testmedia::Quote;

using syncprobe::FrameCodedSource;
using syncprobe::ReadPictures;
using syncprobe::TShown;
using targets::TargetNamed;

// A phone's timestamps: each picture of ARate (a fraction) stamped in 1/90000 at its own time plus a
// deterministic offset of up to AJitterMs either way.
std::string Jitter(const std::string& ARate, int AJitterMs)
{
    return ",settb=1/90000,setpts='floor(N*90000/(" + ARate + ")+" + std::to_string(AJitterMs * 90) +
           "*sin(N*12.9898)+0.5)'";
}

// Phone clips whose pictures are stamped in 1/90000 with their jitter: AFile at ARate, each picture up to
// AJitterMs off its time, and the real rate that ffprobe reads from it (the demuxer's guess).
struct TPhoneClip {
    const char* File;
    const char* Rate;
    double PicturesPerSecond;
    int JitterMs;
    const char* RealRate;
};

void PrintTo(const TPhoneClip& AClip, std::ostream* AOut) { *AOut << AClip.File; }

const TPhoneClip kPhoneClips[] = {
    {"VID_2997_8ms.mp4", "30000/1001", 30000.0 / 1001, 8, "90000/1"},
    {"VID_2997_2ms.mp4", "30000/1001", 30000.0 / 1001, 2, "30000/1001"},
    {"VID_5994_4ms.mp4", "60000/1001", 60000.0 / 1001, 4, "90000/1"},
};

// Slow-motion phone clips: so many pictures a second that the demuxer's guess stays at the time base's
// clock, 90000, even where the library's own guess would take the average.
const TPhoneClip kSlowMotionClips[] = {
    {"SLO_120_2ms.mp4", "120", 120, 2, "90000/1"},
    {"SLO_240_1ms.mp4", "240", 240, 1, "90000/1"},
};

// Camera clips at steady rates, for cuts.
struct TCameraClip {
    const char* File;
    const char* Rate;
};

void PrintTo(const TCameraClip& AClip, std::ostream* AOut) { *AOut << AClip.File; }

const TCameraClip kCameraClips[] = {{"CAM_30.mp4", "30"}, {"CAM_2997.mp4", "30000/1001"}, {"CAM_60.mp4", "60"}};

// A 30 fps recording that drops to 10 fps in every second second, written with its real
// timestamps; a broadcast recording whose clock starts at an hour; the phone and camera clips.
std::string Clip(const std::string& AName)
{
    return testmedia::Clips().Clip(AName, [&](const std::string& APath) {
        for (const TPhoneClip& c : kPhoneClips)
            if (AName == c.File)
                return testmedia::MakeMedia(APath,
                                            FrameCodedSource("320x240", "64x64", c.Rate, 6, Jitter(c.Rate, c.JitterMs)) +
                                                "-fps_mode passthrough -video_track_timescale 90000 "
                                                "-c:v libx264 -preset veryfast -c:a aac -ac 2");
        for (const TPhoneClip& c : kSlowMotionClips)
            if (AName == c.File)
                return testmedia::MakeMedia(APath,
                                            FrameCodedSource("320x240", "64x64", c.Rate, 3, Jitter(c.Rate, c.JitterMs)) +
                                                "-fps_mode passthrough -video_track_timescale 90000 "
                                                "-c:v libx264 -preset ultrafast -c:a aac -ac 2");
        for (const TCameraClip& c : kCameraClips)
            if (AName == c.File)
                return testmedia::MakeMedia(APath, FrameCodedSource("320x240", "64x64", c.Rate, 6, "") +
                                                       "-c:v libx264 -preset veryfast -c:a aac -ac 2");
        if (AName == "vfr.mp4")
            return testmedia::MakeMedia(
                APath, FrameCodedSource("320x240", "64x64", "30", 6, ",select='lt(mod(t,2),1)+not(mod(n,3))'") +
                           "-fps_mode vfr -c:v libx264 -preset veryfast -bf 2 -c:a aac -ac 2");
        if (AName == "far.ts")
            return testmedia::MakeMedia(APath, FrameCodedSource("720x576", "128x128", "25", 6, "") +
                                                   "-c:v mpeg2video -q:v 4 -g 50 -bf 2 -c:a mp2 -ac 2 -output_ts_offset 3600");
        return false;
    });
}

// How an output places its pictures against their input times (all in seconds).
struct TTiming {
    int Changes = 0;          // pictures that come into view (including the first)
    double MeanOffset = NAN;  // input time minus output time at each change, mean, less the sound's offset
    double MostEarly = NAN;   // the most a picture comes before its own time, measured from the first
    int Boundaries = 0;       // second boundaries heard
};

TTiming Measure(const std::string& APath, double AInputRate)
{
    TTiming timing;
    const std::vector<TShown> shown = ReadPictures(APath);
    const syncprobe::TSound sound = syncprobe::ReadSound(APath);
    timing.Boundaries = sound.Boundaries;
    if (shown.empty() || sound.Boundaries == 0)
        return timing;
    double sum = 0, early = -1e9;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (i > 0 && shown[i].Picture == shown[i - 1].Picture)
            continue;
        const double inTime = shown[i].Picture / AInputRate;
        sum += inTime - shown[i].Time;
        early = std::max(early, inTime - shown[0].Picture / AInputRate - (shown[i].Time - shown[0].Time));
        ++timing.Changes;
    }
    timing.MeanOffset = sum / timing.Changes - sound.Offset;
    timing.MostEarly = early;
    return timing;
}

// The output's pictures per second.
double OutputRate(const std::string& APath)
{
    const std::string rate = testmedia::FFprobe("-select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0", APath);
    int num = 0, den = 1;
    return std::sscanf(rate.c_str(), "%d/%d", &num, &den) == 2 && den > 0 ? static_cast<double>(num) / den : -1;
}

// Converts AInput for the target named ATarget at its page defaults (a disc target in the norm ANorm:
// 0 automatic, 1 PAL, 2 NTSC), the duration box set when ADurationMs is above 0; the output's name, ""
// when the job did not finish.
std::string Convert(const std::string& AInput, const std::string& ATarget, const std::string& AName, int AStartMs,
                    int ADurationMs, runtest::TRunner& ARunner, int ANorm = 0)
{
    const targets::TTarget& target = TargetNamed(ATarget);
    const std::string out = testmedia::Clips().File(AName + target.Suffix);
    TOutputOptions opts = targets::ProgramOptions(target);
    opts.TargetNorm = ANorm;
    if (ADurationMs > 0) {
        opts.StartTime = AStartMs;
        opts.Duration = ADurationMs;
    }
    const int job = ARunner.AddJob(AInput, "", out, opts);
    EXPECT_GE(job, 0) << ARunner.LastErrMsg;
    if (job < 0 || !ARunner.RunAll(1, std::chrono::seconds(120)) || !ARunner.FinishedOf(job))
        return "";
    return out;
}

using TRow = targets::TFFmpegArgs;

const auto& kVariableRate = targets::FFmpegTargets;

class VariableRateTest : public ::testing::TestWithParam<TRow> {};

TEST_P(VariableRateTest, EachPictureFromItsOwnTimeWithItsSound)
{
    RUNTEST_REQUIRE_MEDIA();
    const TRow& row = GetParam();
    const std::string in = Clip("vfr.mp4");
    ASSERT_FALSE(in.empty());
    runtest::TRunner runner;
    const std::string out = Convert(in, row.Target, std::string("vfr_") + row.Target, 0, 0, runner);
    ASSERT_FALSE(out.empty()) << runner.AllLogs();
    const double rate = OutputRate(out);
    ASSERT_GT(rate, 0);
    const std::string ref = out + ".ref" + TargetNamed(row.Target).Suffix;
    ASSERT_TRUE(testmedia::FFmpegConversion(
        in, std::string(row.FFmpegArgs) + " -r " + std::to_string(rate) + " -fps_mode cfr", ref));

    const TTiming ours = Measure(out, 30), theirs = Measure(ref, 30);
    std::printf("%s at %.3f fps: ours %d changes, mean %+.3f, most early %+.3f (%d)  ffmpeg %d, %+.3f, %+.3f (%d)\n",
                row.Target, rate, ours.Changes, ours.MeanOffset, ours.MostEarly, ours.Boundaries, theirs.Changes,
                theirs.MeanOffset, theirs.MostEarly, theirs.Boundaries);
    ASSERT_GE(ours.Boundaries, 3);
    EXPECT_NEAR(ours.MeanOffset, theirs.MeanOffset, 1 / rate);
    // The output's grid shows a picture at the nearest frame of its time at the soonest.
    EXPECT_LE(ours.MostEarly, 0.5 / rate + 0.001);
}

INSTANTIATE_TEST_SUITE_P(Targets, VariableRateTest, ::testing::ValuesIn(kVariableRate),
                         [](const auto& AInfo) { return std::string(AInfo.param.Target); });

const TRow kCutFarFromZero[] = {targets::FFmpegArgsOf("mp4"), targets::FFmpegArgsOf("mpeg"),
                                targets::FFmpegArgsOf("dvd")};

class CutFarFromZeroTest : public ::testing::TestWithParam<TRow> {};

// The output time of the first picture of each input second of the cut (counted from the cut's
// start), from the output's first picture.
std::map<int, double> SecondsShown(const std::string& APath)
{
    std::map<int, double> times;
    const std::vector<TShown> shown = ReadPictures(APath);
    for (const TShown& s : shown)
        if (s.Picture % 25 == 0 && !times.count(s.Picture / 25))
            times[s.Picture / 25] = s.Time - shown.front().Time;
    return times;
}

TEST_P(CutFarFromZeroTest, KeepsEveryPictureOfTheCut)
{
    RUNTEST_REQUIRE_MEDIA();
    const TRow& row = GetParam();
    const std::string in = Clip("far.ts");
    ASSERT_FALSE(in.empty());
    runtest::TRunner runner;
    const std::string out = Convert(in, row.Target, std::string("cut_") + row.Target, 2000, 4000, runner);
    ASSERT_FALSE(out.empty()) << runner.AllLogs();
    const std::string ref = out + ".ref" + TargetNamed(row.Target).Suffix;
    ASSERT_TRUE(testmedia::FFmpeg("-threads 1 -ss 2 -i " + Quote(in) + " -t 4 " + row.FFmpegArgs + " -r 25 " + Quote(ref)));

    const int frames = runtest::FrameCount(out, "v:0");
    const std::map<int, double> ours = SecondsShown(out), theirs = SecondsShown(ref);
    std::printf("%s: %d pictures (ffmpeg %d); seconds at", row.Target, frames, runtest::FrameCount(ref, "v:0"));
    for (const auto& [second, time] : ours)
        std::printf(" %d: %.3f/%.3f", second, time, theirs.count(second) ? theirs.at(second) : NAN);
    std::printf("\n");
    EXPECT_EQ(frames, 100);
    // The cut's first picture too, which ffmpeg may lose where it opens a group of pictures.
    EXPECT_EQ(ours.size(), 4u);
    for (const auto& [second, time] : theirs) {
        ASSERT_TRUE(ours.count(second)) << "second " << second;
        EXPECT_NEAR(ours.at(second), time, 0.001) << "second " << second;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, CutFarFromZeroTest, ::testing::ValuesIn(kCutFarFromZero),
                         [](const auto& AInfo) { return std::string(AInfo.param.Target); });

// The rate ffprobe reads as a stream's real rate, as a fraction.
std::string RealRate(const std::string& APath)
{
    std::string rate = testmedia::FFprobe("-select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0", APath);
    while (!rate.empty() && std::isspace(static_cast<unsigned char>(rate.back())))
        rate.pop_back();
    return rate;
}

// A file's length: the container's duration, or where it records none (SWF), its pictures at ARate.
double Length(const std::string& APath, int AFrames, double ARate)
{
    const double duration = testmedia::ProbeDuration(APath);
    return duration > 0 ? duration : AFrames / ARate;
}

// ffmpeg's settings for a target row: a disc target in the norm that the output's rate names.
std::string ReferenceArgs(const TRow& ARow, double ARate)
{
    std::string args = ARow.FFmpegArgs;
    const std::string pal = "-target pal-";
    if (args.rfind(pal, 0) == 0 && std::fabs(ARate - 25) > 0.01)
        args = "-target ntsc-" + args.substr(pal.size());
    return args;
}

// A phone clip converted to a target, with the rate the output declares.
struct TPhoneConversion {
    std::string Input;
    std::string Output;
    double Rate = 0;
};

void ConvertPhoneClip(const TPhoneClip& AClip, const TRow& ARow, TPhoneConversion& AConversion)
{
    AConversion.Input = Clip(AClip.File);
    ASSERT_FALSE(AConversion.Input.empty());
    ASSERT_EQ(RealRate(AConversion.Input), AClip.RealRate) << "the clip does not show the demuxer's guess";
    runtest::TRunner runner;
    AConversion.Output =
        Convert(AConversion.Input, ARow.Target, std::string(AClip.File) + "_" + ARow.Target, 0, 0, runner);
    ASSERT_FALSE(AConversion.Output.empty()) << runner.AllLogs();
    AConversion.Rate = OutputRate(AConversion.Output);
    ASSERT_GT(AConversion.Rate, 0);
}

class JitteredPhoneClipTest : public ::testing::TestWithParam<std::tuple<TPhoneClip, TRow>> {};

// Phones stamp their pictures in a fine time base a few milliseconds off the frame grid, and the
// demuxer then guesses a real rate of 90000 pictures per second from them. Every target converts such
// a clip at the rate ffmpeg takes for it: the same number of pictures, the same length, in step with
// the sound.
TEST_P(JitteredPhoneClipTest, ConvertsAtTheRateFFmpegTakes)
{
    RUNTEST_REQUIRE_MEDIA();
    const auto& [clip, row] = GetParam();
    TPhoneConversion conversion;
    ASSERT_NO_FATAL_FAILURE(ConvertPhoneClip(clip, row, conversion));
    const std::string &in = conversion.Input, &out = conversion.Output;
    const double rate = conversion.Rate;
    const std::string ref = out + ".ref" + TargetNamed(row.Target).Suffix;
    ASSERT_TRUE(testmedia::FFmpegConversion(in, ReferenceArgs(row, rate), ref));

    const int frames = runtest::FrameCount(out, "v:0"), refFrames = runtest::FrameCount(ref, "v:0");
    const double length = Length(out, frames, rate), refLength = Length(ref, refFrames, OutputRate(ref));
    const TTiming ours = Measure(out, clip.PicturesPerSecond), theirs = Measure(ref, clip.PicturesPerSecond);
    std::printf("%s to %s at %.3f fps: ours %d pictures, %.3f s, mean %+.3f (%d)  ffmpeg at %.3f fps %d, %.3f s, %+.3f (%d)\n",
                clip.File, row.Target, rate, frames, length, ours.MeanOffset, ours.Boundaries, OutputRate(ref), refFrames,
                refLength, theirs.MeanOffset, theirs.Boundaries);
    EXPECT_NEAR(frames, refFrames, 0.02 * refFrames);
    EXPECT_NEAR(length, refLength, 0.02 * refLength);
    ASSERT_GE(ours.Boundaries, 3);
    // In step with the sound as ffmpeg's output is, to a frame; where ffmpeg's own pictures come later
    // than that (into a 25 fps disc, a clip jittered by 8 ms lags by a frame and a half there), nearer
    // to the sound than ffmpeg's.
    const bool likeFFmpeg = std::fabs(ours.MeanOffset - theirs.MeanOffset) <= 1 / rate;
    EXPECT_TRUE(likeFFmpeg || std::fabs(ours.MeanOffset) < std::fabs(theirs.MeanOffset))
        << "ours " << ours.MeanOffset << ", ffmpeg's " << theirs.MeanOffset;
}

INSTANTIATE_TEST_SUITE_P(Targets, JitteredPhoneClipTest,
                         ::testing::Combine(::testing::ValuesIn(kPhoneClips), ::testing::ValuesIn(kVariableRate)),
                         [](const auto& AInfo) {
                             const std::string file = std::get<0>(AInfo.param).File;
                             return file.substr(4, file.find('.') - 4) + "_" + std::get<1>(AInfo.param).Target;
                         });

const TRow kSlowMotionTargets[] = {targets::FFmpegArgsOf("mp4"), targets::FFmpegArgsOf("mov"),
                                   targets::FFmpegArgsOf("avi")};

class SlowMotionPhoneClipTest : public ::testing::TestWithParam<std::tuple<TPhoneClip, TRow>> {};

// ffmpeg's own guess keeps such a clip at 90000 pictures a second and repeats each picture hundreds
// of times; ours takes the rate the pictures come at. The same conversion by ffmpeg at our output's
// rate gives the same pictures, length and sync.
TEST_P(SlowMotionPhoneClipTest, ConvertsAtTheRateItsPicturesComeAt)
{
    RUNTEST_REQUIRE_MEDIA();
    const auto& [clip, row] = GetParam();
    TPhoneConversion conversion;
    ASSERT_NO_FATAL_FAILURE(ConvertPhoneClip(clip, row, conversion));
    const std::string &in = conversion.Input, &out = conversion.Output;
    const double rate = conversion.Rate;
    EXPECT_LT(rate, 2 * clip.PicturesPerSecond);
    const std::string ref = out + ".ref" + TargetNamed(row.Target).Suffix;
    ASSERT_TRUE(testmedia::FFmpegConversion(
        in, std::string(row.FFmpegArgs) + " -r " + std::to_string(rate) + " -fps_mode cfr", ref));
    const int frames = runtest::FrameCount(out, "v:0"), refFrames = runtest::FrameCount(ref, "v:0");
    const double length = Length(out, frames, rate), refLength = Length(ref, refFrames, rate);
    const TTiming ours = Measure(out, clip.PicturesPerSecond), theirs = Measure(ref, clip.PicturesPerSecond);
    std::printf("%s to %s at %.3f fps: ours %d pictures, %.3f s, mean %+.3f  ffmpeg %d, %.3f s, %+.3f\n", clip.File,
                row.Target, rate, frames, length, ours.MeanOffset, refFrames, refLength, theirs.MeanOffset);
    EXPECT_NEAR(frames, refFrames, 0.02 * refFrames);
    EXPECT_NEAR(length, refLength, 0.02 * refLength);
    EXPECT_NEAR(ours.MeanOffset, theirs.MeanOffset, 1 / rate);
}

INSTANTIATE_TEST_SUITE_P(Targets, SlowMotionPhoneClipTest,
                         ::testing::Combine(::testing::ValuesIn(kSlowMotionClips), ::testing::ValuesIn(kSlowMotionTargets)),
                         [](const auto& AInfo) {
                             const std::string file = std::get<0>(AInfo.param).File;
                             return file.substr(0, file.find('.')) + "_" + std::get<1>(AInfo.param).Target;
                         });

class CutIntoDiscTargetTest : public ::testing::TestWithParam<std::tuple<TCameraClip, std::string, int>> {};

// A cut of whole seconds into a PAL disc target holds the pictures of its length on the 25 fps grid,
// as many as ffmpeg's -t gives, whatever the rate it comes from.
TEST_P(CutIntoDiscTargetTest, HoldsThePicturesOfItsLength)
{
    RUNTEST_REQUIRE_MEDIA();
    const auto& [clip, target, seconds] = GetParam();
    const std::string in = Clip(clip.File);
    ASSERT_FALSE(in.empty());
    runtest::TRunner runner;
    const std::string name = std::string(clip.File) + "_" + std::to_string(seconds) + "s_" + target;
    const std::string out = Convert(in, target, name, 0, seconds * 1000, runner, 1);
    ASSERT_FALSE(out.empty()) << runner.AllLogs();
    const std::string ref = out + ".ref" + TargetNamed(target).Suffix;
    ASSERT_TRUE(testmedia::FFmpegConversion(in, "-t " + std::to_string(seconds) + " -target pal-" + target, ref));
    EXPECT_EQ(runtest::FrameCount(out, "v:0"), runtest::FrameCount(ref, "v:0"));
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutIntoDiscTargetTest,
                         ::testing::Combine(::testing::ValuesIn(kCameraClips), ::testing::Values(std::string("dvd"), std::string("vcd"), std::string("svcd")),
                                            ::testing::Range(1, 6)),
                         [](const auto& AInfo) {
                             const std::string file = std::get<0>(AInfo.param).File;
                             return file.substr(4, file.find('.') - 4) + "_" + std::get<1>(AInfo.param) + "_" +
                                    std::to_string(std::get<2>(AInfo.param)) + "s";
                         });

}  // namespace
