// The limits of a run: recording time, start time, frame counts and the size of the first output.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/engine/RunFixtures.h"

using namespace runtest;

namespace {

struct TLimitsClip : testmedia::TClipMedia {
    TLimitsClip() : TClipMedia("in.mp4", 3, "160x120:rate=25", "44100:2", "-c:v libx264 -g 25 -bf 2 -c:a aac") {}
};

class Limits : public testlibs::TMediaFixture<TLimitsClip> {
protected:
    static const std::string& In() { return Media().Clip; }

    // Converts the fixture with AOptions into AOutput and returns the job's index.
    int Convert(TRunner& ARunner, const std::string& AOutput, const std::string& AOptions)
    {
        const int job = ARunner.Add(In(), AOutput, AOptions);
        EXPECT_GE(job, 0) << ARunner.LastErrMsg;
        if (job >= 0) {
            EXPECT_TRUE(ARunner.RunAll(0));
            EXPECT_TRUE(ARunner.FinishedOf(job)) << ARunner.AllLogs();
        }
        return job;
    }

    testmedia::TTempDir Dir;
};

struct TTimeCase {
    const char* Name;
    const char* Output;
    const char* Options;
    double Seconds;
};

// Test names and messages show the row by its name.
void PrintTo(const TTimeCase& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class RecordingTime : public Limits, public ::testing::WithParamInterface<TTimeCase> {};

TEST_P(RecordingTime, EndsTheOutputAtTheLimit)
{
    const TTimeCase& c = GetParam();
    const std::string out = Dir.File(c.Output);
    TRunner runner;
    Convert(runner, out, c.Options);
    // The loop ends once every output stream has written up to the limit; what the encoders and
    // the pictures' reordering still hold comes after it.
    const double seconds = testmedia::ProbeDuration(out);
    EXPECT_GE(seconds, c.Seconds - 0.05);
    EXPECT_LE(seconds, c.Seconds + 0.3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingTime,
    ::testing::Values(TTimeCase{"EncodedT1", "t1.avi", "t=1", 1.0}, TTimeCase{"CopiedT1", "t1.mkv", "vcodec=copy\nacodec=copy\nt=1", 1.0},
                      TTimeCase{"EncodedSs1", "ss1.avi", "ss=1", 2.0}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// "ss" given as an option line leaves the expected length alone; the record's start offset
// shortens it.
TEST_F(Limits, StartTimeAndTotalDuration)
{
    TRunner runner;
    const int byOption = runner.Add(In(), Dir.File("a.avi"), "ss=1");
    ASSERT_GE(byOption, 0) << runner.LastErrMsg;
    EXPECT_EQ(runner.Converter.FFmpegHlprs(byOption)->TotalDuration, 3000);

    const int index = runner.Converter.AddInputFile(In(), nullptr);
    ASSERT_GE(index, 0);
    TOutputOptions opts;
    InitOutputOptions(opts);
    opts.StartTime = 1000;
    ASSERT_TRUE(runner.Converter.SetOutputFile(index, Dir.File("b.avi"), &opts)) << runner.Converter.LastErrMsg;
    EXPECT_EQ(runner.Converter.FFmpegHlprs(index)->TotalDuration, 2000);

    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_TRUE(runner.FinishedOf(byOption));
    EXPECT_TRUE(runner.FinishedOf(index));
    EXPECT_NEAR(testmedia::ProbeDuration(Dir.File("b.avi")), 2.0, 0.15);
}

TEST_F(Limits, VideoFrameCount)
{
    const std::string out = Dir.File("v10.avi");
    TRunner runner;
    Convert(runner, out, "vframes=10");
    EXPECT_EQ(FrameCount(out, "v:0"), 10);
}

TEST_F(Limits, CopiedVideoFrameCount)
{
    const std::string out = Dir.File("v10.mkv");
    TRunner runner;
    Convert(runner, out, "vcodec=copy\nan=1\nvframes=10");
    EXPECT_EQ(PacketCount(out, "v:0"), 10);
}

TEST_F(Limits, FileSizeStopsTheRun)
{
    const std::string full = Dir.File("full.avi"), limited = Dir.File("limited.avi");
    {
        TRunner runner;
        Convert(runner, full, "");
    }
    const auto fullSize = std::filesystem::file_size(full);
    const auto limit = fullSize / 4;
    TRunner runner;  // a job that has run is never run again: a fresh converter
    Convert(runner, limited, "fs=" + std::to_string(limit));
    const auto size = std::filesystem::file_size(limited);
    EXPECT_LT(size, fullSize / 2);
    EXPECT_GT(size, limit / 2);
    EXPECT_GT(testmedia::ProbeDuration(limited), 0.2);  // a whole file that still plays
}

}  // namespace
