// A cut from a broadcast or camcorder recording whose key frames lie far apart. MPEG-TS and MPEG-PS
// seek by timestamps without an index, and their seek lands on any packet near the cut, past the key
// frame the pictures there come from; the cut has every picture from its start all the same, as
// ffmpeg's output-side cut (decoding from the file's start) has them, with its sound. A cut far
// into a long recording with frequent key frames costs no more than a short read for all that.
// Each picture shows its input frame number in its corner and the tone tells its input second
// (tests/engine/SyncProbe.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tests/engine/RunFixtures.h"
#include "tests/engine/SyncProbe.h"
#include "tests/engine/Targets.h"

namespace {

constexpr double kSeconds = 8;  // each recording's length
constexpr int kRate = 25;       // its pictures per second, and every output's

// Recordings as users have them, 640x360 at 25 fps: x264 at its default key-frame interval (one key
// frame in the whole file), a camcorder's 5 s groups, a receiver's clock jittering by up to 10 ms, an
// interlaced broadcast, and a DVD's program stream with 5 s groups.
struct TRecording {
    const char* File;
    const char* After;   // filters after the picture's source, from ","
    const char* Encode;  // codecs and muxer settings
};

const TRecording kRecordings[] = {
    {"onekey.ts", "", "-c:v libx264 -preset veryfast -c:a mp2 -ac 2"},
    {"key5s.ts", "", "-c:v libx264 -preset veryfast -g 125 -c:a mp2 -ac 2"},
    {"jittered.ts", ",settb=1/90000,setpts='floor(N*3600+900*sin(N*12.9898)+0.5)'",
     "-fps_mode passthrough -c:v libx264 -preset veryfast -c:a mp2 -ac 2"},
    {"interlaced.ts", "", "-c:v libx264 -preset veryfast -flags +ildct+ilme -top 1 -c:a mp2 -ac 2"},
    {"key5s.vob", "", "-c:v mpeg2video -q:v 4 -g 125 -bf 2 -c:a mp2 -ac 2 -f vob"},
};

std::string Recording(const std::string& AName)
{
    return testmedia::Clips().Clip(AName, [&](const std::string& APath) {
        for (const TRecording& r : kRecordings)
            if (AName == r.File)
                return testmedia::MakeMedia(
                    APath, syncprobe::FrameCodedSource("640x360", "128x128", "25", kSeconds, r.After) + r.Encode);
        return false;
    });
}

struct TCut {
    const char* Name;
    const char* File;
    int StartMs;
    int LengthMs;  // the duration box; the cut ends at the file's end where that comes first
    const char* Target;
};

void PrintTo(const TCut& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

const TCut kCuts[] = {
    {"OneKeyFrameFrom1sToMp4", "onekey.ts", 1000, 3000, "mp4"},
    {"OneKeyFrameFrom2sToDvd", "onekey.ts", 2000, 3000, "dvd"},
    {"OneKeyFrameFrom3_5sToVcd", "onekey.ts", 3500, 3000, "vcd"},
    {"OneKeyFrameFrom6sToMp4", "onekey.ts", 6000, 3000, "mp4"},
    {"KeyFramesEvery5sFrom1sToVcd", "key5s.ts", 1000, 3000, "vcd"},
    {"KeyFramesEvery5sFrom2sToMp4", "key5s.ts", 2000, 3000, "mp4"},
    {"KeyFramesEvery5sFrom3_5sToDvd", "key5s.ts", 3500, 3000, "dvd"},
    {"KeyFramesEvery5sFrom6sToVcd", "key5s.ts", 6000, 3000, "vcd"},
    {"JitteredFrom2sToDvd", "jittered.ts", 2000, 3000, "dvd"},
    {"InterlacedFrom3_5sToVcd", "interlaced.ts", 3500, 3000, "vcd"},
    {"ProgramStreamFrom2sToMp4", "key5s.vob", 2000, 3000, "mp4"},
    {"ProgramStreamFrom6sToDvd", "key5s.vob", 6000, 3000, "dvd"},
};

// The cut converted as the converter program does it: the target at its page defaults, the duration
// box holding the cut; the output's name, "" when the job did not finish.
std::string Convert(const std::string& AInput, const TCut& ACut, runtest::TRunner& ARunner)
{
    const targets::TTarget& target = targets::TargetNamed(ACut.Target);
    const std::string out = testmedia::Clips().File(std::string(ACut.Name) + target.Suffix);
    TOutputOptions opts = targets::ProgramOptions(target);
    opts.StartTime = ACut.StartMs;
    opts.Duration = ACut.LengthMs;
    const int job = ARunner.AddJob(AInput, "", out, opts);
    EXPECT_GE(job, 0) << ARunner.LastErrMsg;
    if (job < 0 || !ARunner.RunAll(1) || !ARunner.FinishedOf(job))
        return "";
    return out;
}

// What a cut's output shows: its pictures, and where its sound sits against its pictures.
struct TCutView {
    std::vector<syncprobe::TShown> Pictures;
    double Sync = NAN;  // input time minus output time of the first picture, less the sound's
    int Boundaries = 0;
};

// AFirstPicture is the input picture the cut must start with.
TCutView View(const std::string& APath, int AFirstPicture)
{
    TCutView view;
    view.Pictures = syncprobe::ReadPictures(APath);
    const syncprobe::TSound sound = syncprobe::ReadSound(APath);
    view.Boundaries = sound.Boundaries;
    if (!view.Pictures.empty())
        view.Sync = static_cast<double>(AFirstPicture) / kRate - view.Pictures.front().Time - sound.Offset;
    return view;
}

class TransportCutTest : public ::testing::TestWithParam<TCut> {};

TEST_P(TransportCutTest, HasEveryPictureFromItsStart)
{
    RUNTEST_REQUIRE_MEDIA();
    const TCut& c = GetParam();
    const std::string in = Recording(c.File);
    ASSERT_FALSE(in.empty()) << c.File;
    runtest::TRunner runner;
    const std::string out = Convert(in, c, runner);
    ASSERT_FALSE(out.empty()) << runner.AllLogs();
    const double start = c.StartMs / 1000.0, length = std::min(c.LengthMs / 1000.0, kSeconds - start);
    const std::string ref = out + ".ref" + targets::TargetNamed(c.Target).Suffix;
    char cut[64];
    std::snprintf(cut, sizeof cut, "-ss %.3f -t %.3f ", start, length);
    ASSERT_TRUE(testmedia::FFmpegConversion(in, cut + targets::FFmpegArgs(targets::TargetNamed(c.Target)), ref));

    // The first picture at or after the cut's start.
    const int first = static_cast<int>(std::ceil(start * kRate - 0.001));
    const TCutView ours = View(out, first), theirs = View(ref, first);
    ASSERT_FALSE(ours.Pictures.empty());
    ASSERT_FALSE(theirs.Pictures.empty());
    std::printf("%s: ours %zu pictures from %d, sync %+.3f (%d)  ffmpeg %zu from %d, sync %+.3f (%d)\n", c.Name,
                ours.Pictures.size(), ours.Pictures.front().Picture, ours.Sync, ours.Boundaries,
                theirs.Pictures.size(), theirs.Pictures.front().Picture, theirs.Sync, theirs.Boundaries);
    EXPECT_NEAR(static_cast<double>(ours.Pictures.size()), length * kRate, 1);
    EXPECT_NEAR(static_cast<double>(ours.Pictures.size()), static_cast<double>(theirs.Pictures.size()), 1);
    EXPECT_EQ(ours.Pictures.front().Picture, first % syncprobe::kCodes);
    EXPECT_EQ(ours.Pictures.front().Picture, theirs.Pictures.front().Picture);
    // Every picture of the cut, each once: the last one shown is as far on as the count says.
    EXPECT_NEAR(ours.Pictures.back().Picture - ours.Pictures.front().Picture,
                static_cast<double>(ours.Pictures.size()) - 1, 1);
    // The sound of the same input moment as the first picture, as in ffmpeg's cut (the corner tells
    // the picture only within its cycle, the sound its second).
    ASSERT_GE(ours.Boundaries, 1);
    EXPECT_LE(std::fabs(ours.Sync), 1.0 / kRate + 0.011);
    EXPECT_NEAR(ours.Sync, theirs.Sync, 1.0 / kRate + 0.011);
}

INSTANTIATE_TEST_SUITE_P(Recordings, TransportCutTest, ::testing::ValuesIn(kCuts),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The bytes the job read of its input, from the statistics its byte stream leaves in the log when
// it is closed; -1 when there is none.
long long BytesRead(runtest::TRunner& ARunner)
{
    std::lock_guard lock(ARunner.FLock);
    for (const auto& l : ARunner.Logs) {
        const auto at = l.Msg.find("Statistics: ");
        long long bytes = -1;
        if (at != std::string::npos && l.Msg.find("bytes read") != std::string::npos &&
            std::sscanf(l.Msg.c_str() + at, "Statistics: %lld", &bytes) == 1)
            return bytes;
    }
    return -1;
}

// A cut far into a long broadcast recording whose key frames come twice a second lands near the
// cut as before: the seek's search and the check after it read a little, and the job reads hardly
// more than the same cut from the recording's start does (a step back to where the seek landed
// before, or further, would read seconds more of it).
TEST(TransportCutCostTest, ACutFarIntoALongRecordingReadsLittleMoreThanOneFromItsStart)
{
    RUNTEST_REQUIRE_MEDIA();
    constexpr double seconds = 60;
    const std::string in = testmedia::Clips().Clip("long.ts", [](const std::string& APath) {
        return testmedia::MakeMedia(APath, syncprobe::FrameCodedSource("320x180", "64x64", "25", seconds, "") +
                                               "-c:v libx264 -preset veryfast -g 12 -c:a mp2 -ac 2");
    });
    ASSERT_FALSE(in.empty());
    long long bytes[2] = {-1, -1};
    const TCut cuts[2] = {{"FromTheStart", "long.ts", 0, 2000, "mp4"}, {"FarIn", "long.ts", 50000, 2000, "mp4"}};
    for (int i = 0; i < 2; ++i) {
        runtest::TRunner runner;
        const std::string out = Convert(in, cuts[i], runner);
        ASSERT_FALSE(out.empty()) << runner.AllLogs();
        EXPECT_EQ(syncprobe::ReadPictures(out).size(), 50u) << cuts[i].Name;
        bytes[i] = BytesRead(runner);
        ASSERT_GT(bytes[i], 0) << runner.AllLogs();
    }
    const double perSecond = static_cast<double>(std::filesystem::file_size(in)) / seconds;
    std::printf("read %lld bytes for the cut far in, %lld for the one from the start (%.0f a second)\n", bytes[1],
                bytes[0], perSecond);
    EXPECT_LT(static_cast<double>(bytes[1] - bytes[0]), 6 * perSecond);
}

// A receiver's jittering clock can leave a recording without any rate the demuxer tells: its guess
// is the 90 kHz clock and it gives no average. Its pictures come at the rate their times show, as
// ffmpeg's own conversion at that rate has them, not at 90000 a second.
TEST(TransportRateTest, AJitteredRecordingWithoutARateConvertsAtItsPicturesRate)
{
    RUNTEST_REQUIRE_MEDIA();
    const std::string in = Recording("jittered.ts");
    ASSERT_FALSE(in.empty());
    ASSERT_TRUE(testmedia::FFprobe("-select_streams v -show_entries stream=r_frame_rate,avg_frame_rate -of csv=p=0", in)
                    .starts_with("90000/1,0/0"))
        << "the recording this test is about";
    for (const TCut& c : {TCut{"JitteredWholeToMp4", "jittered.ts", 0, 0, "mp4"},
                          TCut{"JitteredFrom2sToMp4", "jittered.ts", 2000, 3000, "mp4"}}) {
        SCOPED_TRACE(c.Name);
        runtest::TRunner runner;
        const std::string out = Convert(in, c, runner);
        ASSERT_FALSE(out.empty()) << runner.AllLogs();
        const double start = c.StartMs / 1000.0, length = c.LengthMs > 0 ? c.LengthMs / 1000.0 : kSeconds;
        const std::string ref = out + ".ref.mp4";
        char cut[64];
        std::snprintf(cut, sizeof cut, "-ss %.3f -t %.3f -r %d ", start, length, kRate);
        ASSERT_TRUE(testmedia::FFmpegConversion(in, cut + targets::FFmpegArgs(targets::TargetNamed(c.Target)), ref));
        EXPECT_TRUE(testmedia::FFprobe("-select_streams v -show_entries stream=avg_frame_rate -of csv=p=0", out)
                        .starts_with("25/1"));
        const std::vector<syncprobe::TShown> ours = syncprobe::ReadPictures(out), theirs = syncprobe::ReadPictures(ref);
        ASSERT_FALSE(ours.empty());
        EXPECT_NEAR(static_cast<double>(ours.size()), length * kRate, 1);
        EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(theirs.size()), 1);
        EXPECT_EQ(ours.front().Picture, static_cast<int>(std::ceil(start * kRate - 0.001)) % syncprobe::kCodes);
    }
}

}  // namespace
