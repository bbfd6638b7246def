// Stream copy end to end: the packets of the input go unchanged into another container.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/engine/RunFixtures.h"

using namespace runtest;

namespace {

struct TCopyCase {
    const char* Name;
    const char* Input;   // file name of the fixture
    const char* Extra;   // ffmpeg arguments that make the fixture's codecs
    const char* Output;  // file name of the copy
};

// Test names and messages show the row by its name.
void PrintTo(const TCopyCase& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class StreamCopy : public ::testing::TestWithParam<TCopyCase> {};

TEST_P(StreamCopy, KeepsCodecsStreamsAndDuration)
{
    RUNTEST_REQUIRE_MEDIA();
    const TCopyCase& c = GetParam();
    testmedia::TTempDir dir;
    const std::string in = dir.File(c.Input), out = dir.File(c.Output);
    ASSERT_TRUE(testmedia::MakeClip(in, 3, "160x120:rate=25", "44100:2", c.Extra));

    TRunner runner;
    const int job = runner.Add(in, out, "vcodec=copy\nacodec=copy");
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_TRUE(runner.FinishedOf(job)) << runner.AllLogs();

    EXPECT_EQ(StreamCodecs(out), StreamCodecs(in));
    const double frame = 1.0 / 25;
    const std::string times = "-show_entries stream=start_time,duration -of csv=p=0";
    EXPECT_NEAR(testmedia::ProbeDuration(out), testmedia::ProbeDuration(in), frame)
        << "input:\n" << testmedia::FFprobe(times, in) << "output:\n" << testmedia::FFprobe(times, out);
    EXPECT_EQ(PacketCount(out, "v:0"), PacketCount(in, "v:0"));
    EXPECT_EQ(PacketCount(out, "a:0"), PacketCount(in, "a:0"));
    EXPECT_TRUE(runner.HasLog("Stream mapping:", llInfo));
    EXPECT_TRUE(runner.HasLog("  Stream #0.0 -> #0.0", llInfo));
    EXPECT_TRUE(runner.HasLog("  Stream #0.1 -> #0.1", llInfo));
}

INSTANTIATE_TEST_SUITE_P(
    Containers, StreamCopy,
    ::testing::Values(TCopyCase{"Mp4ToMkv", "in.mp4", "-c:v libx264 -bf 2 -g 12 -c:a aac", "out.mkv"},
                      TCopyCase{"AviToAvi", "in.avi", "-c:v mpeg4 -c:a libmp3lame", "out.avi"},
                      TCopyCase{"MkvToMp4", "in.mkv", "-c:v libx264 -g 12 -c:a aac", "out.mp4"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A copy that begins at a picture that is not a key frame waits for the first key frame.
TEST(StreamCopyStart, CopiesFromTheFirstKeyFrameOn)
{
    RUNTEST_REQUIRE_MEDIA();
    testmedia::TTempDir dir;
    const std::string in = dir.File("in.mp4"), out = dir.File("out.mkv");
    // Key frames every 10 pictures (0.4 s): at 0, 0.4, 0.8, 1.2 and 1.6 s.
    ASSERT_TRUE(testmedia::MakeClip(in, 2, "160x120:rate=25", "", "-c:v libx264 -g 10 -keyint_min 10 -bf 0"));
    TRunner runner;
    // "ss" on the output side drops everything before 1.02 s; the copy then starts at the key
    // frame at 1.2 s: pictures 30 to 49.
    const int job = runner.Add(in, out, "vcodec=copy\nss=1.02");
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_TRUE(runner.FinishedOf(job));
    EXPECT_EQ(PacketCount(out, "v:0"), 20);
}

}  // namespace
