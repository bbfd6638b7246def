// A job's result tells the truth: a truncated input (its data ending well before the length its
// header declares) or an output that got no packet at all ends the job unfinished with an error
// line; whole files, inputs without a declared length and the program's own cuts finish.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/engine/RunFixtures.h"

namespace {

using testmedia::Quote;

struct TWholeClip {
    const char* Name;
    const char* Video;
    const char* Encode;
};

// Whole clips of 4 s at 48 kHz.
const TWholeClip kWholeClips[] = {
    {"whole.mkv", "640x360:rate=25", "-c:v mpeg4 -c:a aac"},
    {"whole.mp4", "1280x720:rate=25", "-c:v libx264 -preset veryfast -g 100 -c:a aac -movflags +faststart"},
    {"whole.avi", "854x480:rate=25", "-c:v mpeg4 -c:a mp2"},
    {"whole.ts", "720x576:rate=25", "-c:v mpeg2video -c:a mp2"},
    {"tone.mp3", "", "-c:a libmp3lame -write_xing 0"},
};

// Byte position of a file's first packet: everything before it is the header.
std::uintmax_t FirstPacketAt(const std::string& APath)
{
    const std::string pos = testmedia::FFprobe("-read_intervals %+#1 -show_entries packet=pos -of csv=p=0", APath);
    return static_cast<std::uintmax_t>(std::atoll(pos.c_str()));
}

// The path of clip AName, made on its first use: one of kWholeClips, "header.mkv" (only the header
// of whole.mkv) or "half.X" (the first half of whole.X). Empty when it cannot be made.
std::string Clip(const std::string& AName)
{
    return testmedia::Clips().Clip(AName, [&](const std::string& APath) {
        const auto dot = AName.find('.');
        const std::string kind = AName.substr(0, dot);
        if (kind == "header" || kind == "half") {
            const std::string from = Clip("whole" + AName.substr(dot));
            if (from.empty())
                return false;
            const std::uintmax_t bytes = kind == "header" ? FirstPacketAt(from) : std::filesystem::file_size(from) / 2;
            return bytes > 0 && testmedia::CopyHead(from, APath, bytes);
        }
        for (const TWholeClip& c : kWholeClips)
            if (AName == c.Name)
                return testmedia::MakeClip(APath, 4, c.Video, "48000:2", c.Encode);
        return false;
    });
}

struct TResultCase {
    const char* Name;
    const char* Input;
    const char* Output;
    int Target;       // the program's target (3: DVD), 0 none
    int StartMs;      // the program's duration box, 0 none
    int DurationMs;
    bool Finished;
    const char* Line;  // part of the error line of an unfinished job
};

void PrintTo(const TResultCase& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class JobResultTest : public ::testing::TestWithParam<TResultCase> {};

TEST_P(JobResultTest, FinishedOnlyWhenTheWholeInputWasConverted)
{
    RUNTEST_REQUIRE_MEDIA();
    const TResultCase& c = GetParam();
    const std::string in = Clip(c.Input);
    ASSERT_FALSE(in.empty()) << c.Input;
    runtest::TRunner runner;
    const std::string out = testmedia::Clips().File(std::string(c.Name) + "." + c.Output);
    const int job = runner.AddWithBoxes(in, out, "", c.StartMs, c.DurationMs, c.Target);
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(1));
    EXPECT_EQ(runner.FinishedOf(job), c.Finished) << runner.AllLogs();
    if (c.Finished) {
        EXPECT_FALSE(runner.HasLog("ended early", llError)) << runner.AllLogs();
        EXPECT_GT(testmedia::ProbeDuration(out), 0.5);
    } else {
        EXPECT_TRUE(runner.HasLog(c.Line, llError)) << runner.AllLogs();
    }
}

const TResultCase kResultCases[] = {
    // Cut right after the header: nothing to convert, whatever the target.
    {"HeaderOnlyToDvd", "header.mkv", "mpg", 3, 0, 0, false, "received no data"},
    {"HeaderOnlyToMp4", "header.mkv", "mp4", 0, 0, 0, false, "received no data"},
    // Cut in the middle: the line says how far the input got.
    {"HalfMatroska", "half.mkv", "mp4", 0, 0, 0, false, "s its header declares"},
    {"HalfMp4", "half.mp4", "mkv", 0, 0, 0, false, "s its header declares"},
    {"HalfAvi", "half.avi", "mkv", 0, 0, 0, false, "Input file #0 ended early: its data stops at "},
    // Whole files, lengths that are only estimates, and the program's cuts.
    {"WholeMatroska", "whole.mkv", "mp4", 0, 0, 0, true, ""},
    {"WholeAviToDvd", "whole.avi", "mpg", 3, 0, 0, true, ""},
    {"TransportStream", "whole.ts", "mkv", 0, 0, 0, true, ""},
    {"Mp3WithoutLengthHeader", "tone.mp3", "wav", 0, 0, 0, true, ""},
    {"CutInside", "whole.mkv", "mp4", 0, 1000, 2000, true, ""},
    {"CutPastTheEnd", "whole.mp4", "mkv", 0, 1000, 10000, true, ""},
};
INSTANTIATE_TEST_SUITE_P(Inputs, JobResultTest, ::testing::ValuesIn(kResultCases),
                         [](const ::testing::TestParamInfo<TResultCase>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
