// Whole runs on the main thread: encoding end to end, the stream mapping, failures of the set-up,
// two-pass statistics files, and damaged inputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/engine/RunFixtures.h"

using namespace runtest;

namespace {

bool Contains(const std::vector<std::string>& AErrors, const std::string& APart)
{
    for (const auto& e : AErrors)
        if (e.find(APart) != std::string::npos)
            return true;
    return false;
}

class Transcode : public ::testing::Test {
protected:
    void SetUp() override { RUNTEST_REQUIRE_MEDIA(); }
    testmedia::TTempDir Dir;
};

TEST_F(Transcode, EncodesEveryPictureAndTheWholeSound)
{
    const std::string in = Dir.File("in.mp4"), out = Dir.File("out.avi");
    // B-frames: the decoder and the encoder hold pictures back until they are drained at the end.
    ASSERT_TRUE(testmedia::MakeClip(in, 2, "160x120:rate=25", "44100:2", "-c:v libx264 -bf 3 -c:a aac"));
    TRunner runner;
    const int job = runner.Add(in, out, "vcodec=mpeg4\nbf=2\nacodec=mp2");
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_TRUE(runner.FinishedOf(job)) << runner.AllLogs();
    EXPECT_EQ(StreamCodecs(out), "mpeg4,video\nmp2,audio\n");
    EXPECT_EQ(FrameCount(out, "v:0"), 50);
    EXPECT_NEAR(StreamDuration(out, "a:0"), 2.0, 0.1);
    EXPECT_TRUE(runner.HasLog("  Stream #0.0 -> #0.0", llInfo));
    EXPECT_TRUE(runner.HasLog("  Stream #0.1 -> #0.1", llInfo));
}

TEST_F(Transcode, QuietJobsLogNoMapping)
{
    const std::string in = Dir.File("in.avi"), out = Dir.File("out.avi");
    ASSERT_TRUE(testmedia::MakeClip(in, 1, "160x120:rate=25", ""));
    TRunner runner(llQuiet);
    const int job = runner.Add(in, out, "vcodec=copy");
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_TRUE(runner.FinishedOf(job));
    EXPECT_FALSE(runner.HasLog("Stream mapping:", llInfo));
}

// An output whose format takes none of the input's stream types has no stream at all.
TEST_F(Transcode, AnOutputWithoutStreamsFailsTheRun)
{
    const std::string in = Dir.File("in.avi");
    ASSERT_TRUE(testmedia::MakeClip(in, 1, "160x120:rate=25", ""));
    TRunner runner;
    const int job = runner.Add(in, Dir.File("out.wav"));
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_FALSE(runner.FinishedOf(job));
    EXPECT_TRUE(Contains(runner.Errors, "Output file does not contain any stream"));
    EXPECT_FALSE(std::filesystem::exists(Dir.File("out.wav")));  // left empty, so deleted
}

TEST_F(Transcode, TwoPassStatistics)
{
    const std::string in = Dir.File("in.avi"), prefix = Dir.File("stats");
    ASSERT_TRUE(testmedia::MakeClip(in, 1, "160x120:rate=25", ""));
    {
        TRunner runner;
        const int job = runner.Add(in, Dir.File("pass1.avi"), "vcodec=mpeg4\npass=1\npasslogfile=" + prefix);
        ASSERT_GE(job, 0) << runner.LastErrMsg;
        ASSERT_TRUE(runner.RunAll(0));
        EXPECT_TRUE(runner.FinishedOf(job)) << runner.AllLogs();
    }
    const std::string log = prefix + "-0.log";
    ASSERT_TRUE(std::filesystem::exists(log));
    std::ifstream f(log);
    int lines = 0;
    for (std::string line; std::getline(f, line);)
        lines += line.rfind("in:", 0) == 0;
    EXPECT_EQ(lines, 25);  // one line per picture, none twice
    TRunner runner;
    const int job = runner.Add(in, Dir.File("pass2.avi"), "vcodec=mpeg4\npass=2\npasslogfile=" + prefix);
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_TRUE(runner.FinishedOf(job)) << runner.AllLogs();
    EXPECT_EQ(FrameCount(Dir.File("pass2.avi"), "v:0"), 25);
}

TEST_F(Transcode, PassTwoWithoutStatisticsFails)
{
    const std::string in = Dir.File("in.avi");
    ASSERT_TRUE(testmedia::MakeClip(in, 1, "160x120:rate=25", ""));
    TRunner runner;
    const int job = runner.Add(in, Dir.File("out.avi"), "vcodec=mpeg4\npass=2\npasslogfile=" + Dir.File("none"));
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_FALSE(runner.FinishedOf(job));
    EXPECT_TRUE(Contains(runner.Errors, "creat open fail: " + Dir.File("none") + "-0.log"));
}

// A damaged input ends its run with an error line, its output written as far as it went, and the
// job not finished.
struct TDamageCase {
    const char* Name;
    const char* File;
    const char* Extra;
    const char* Output;
};

class DamagedInput : public Transcode, public ::testing::WithParamInterface<TDamageCase> {};

TEST_P(DamagedInput, EndsUnfinishedWithAnErrorLine)
{
    const TDamageCase& c = GetParam();
    const std::string whole = Dir.File(std::string("whole-") + c.File), in = Dir.File(c.File);
    ASSERT_TRUE(testmedia::MakeClip(whole, 3, "160x120:rate=25", "44100:2", c.Extra));
    {
        const auto size = std::filesystem::file_size(whole);
        std::ifstream src(whole, std::ios::binary);
        std::ofstream dst(in, std::ios::binary);
        std::string half(size / 2, '\0');
        src.read(half.data(), static_cast<std::streamsize>(half.size()));
        dst.write(half.data(), static_cast<std::streamsize>(half.size()));
    }
    const std::string out = Dir.File(c.Output);
    TRunner runner;
    const int job = runner.Add(in, out);
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_FALSE(runner.FinishedOf(job));
    EXPECT_TRUE(runner.Errors.empty());
    bool error = false;
    for (const auto& l : runner.Logs)
        error = error || (l.Index == job && l.Level == llError);
    EXPECT_TRUE(error) << runner.AllLogs();
    EXPECT_GT(testmedia::ProbeDuration(out), 0.3);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedInput,
    ::testing::Values(TDamageCase{"TruncatedMp4", "cut.mp4", "-c:v libx264 -c:a aac -movflags +faststart", "out.avi"},
                      TDamageCase{"TruncatedAvi", "cut.avi", "-c:v mpeg4 -c:a mp2", "out.mkv"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
