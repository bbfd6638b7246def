// A job's result tells the truth: a truncated input (its data ending well before the length its
// header declares), an input whose decoding mostly failed, or an output that got no packet at all
// or no picture from an input that has one ends the job unfinished with an error line; whole
// files, lightly damaged ones, inputs without a declared length and the program's own cuts finish.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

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

// Two encodes of 3 s that a damaged file is made from: the user's clip, and another whose pieces
// get spliced into it (another picture, shorter GOPs, another tone).
const char* const kOwnClip = "-f lavfi -i testsrc=size=640x360:rate=25:duration=3 "
                             "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -ac 2 "
                             "-c:v libx264 -preset veryfast -c:a aac -movflags +faststart";
const char* const kForeignClip = "-f lavfi -i testsrc2=size=640x360:rate=25:duration=3 "
                                 "-f lavfi -i sine=frequency=880:sample_rate=48000:duration=3 -ac 2 "
                                 "-c:v libx264 -preset veryfast -g 12 -c:a aac -movflags +faststart";

using testmedia::Bytes;
using testmedia::WriteBytes;

// Every video packet's bytes of APath zeroed in AData, where ffprobe finds them.
void ZeroVideoPackets(const std::string& APath, std::string& AData)
{
    std::istringstream packets(
        testmedia::FFprobe("-select_streams v -show_entries packet=pos,size -of compact=p=0:nk=0", APath));
    for (std::string line; std::getline(packets, line);) {
        long long pos = -1, size = -1;
        for (std::istringstream fields(line); std::getline(fields, line, '|');) {
            if (line.starts_with("pos="))
                pos = std::atoll(line.c_str() + 4);
            else if (line.starts_with("size="))
                size = std::atoll(line.c_str() + 5);
        }
        if (pos >= 0 && size > 0 && static_cast<size_t>(pos + size) <= AData.size())
            std::fill_n(AData.begin() + pos, size, '\0');
    }
}

// A damaged copy of own.mp4, byte by byte as damage comes: "spliceNN" keeps its header and the
// first NN % of its data and takes the rest from foreign.mp4 (two encodes joined); "zeroNN" zeroes
// NN % of its data in the middle; "nopicture" zeroes every video packet.
bool MakeDamaged(const std::string& AKind, const std::string& APath)
{
    std::string own, foreign;
    const bool made = testmedia::MakeMedia(APath + ".own.mp4", kOwnClip) &&
                      testmedia::MakeMedia(APath + ".foreign.mp4", kForeignClip);
    if (made) {
        own = Bytes(APath + ".own.mp4");
        foreign = Bytes(APath + ".foreign.mp4");
    }
    const std::uintmax_t header = made ? FirstPacketAt(APath + ".own.mp4") : 0;
    if (AKind == "nopicture" && header > 0)
        ZeroVideoPackets(APath + ".own.mp4", own);
    std::filesystem::remove(APath + ".own.mp4");
    std::filesystem::remove(APath + ".foreign.mp4");
    if (header == 0 || header >= own.size() || foreign.size() < own.size())
        return false;
    const size_t data = own.size() - header;
    if (AKind.starts_with("splice")) {
        const size_t keep = header + data * std::stoul(AKind.substr(6)) / 100;
        own.replace(keep, own.size() - keep, foreign, keep, own.size() - keep);
    } else if (AKind.starts_with("zero")) {
        const size_t zeroed = data * std::stoul(AKind.substr(4)) / 100;
        own.replace(header + (data - zeroed) / 2, zeroed, zeroed, '\0');
    } else if (AKind != "nopicture") {
        return false;
    }
    return WriteBytes(APath, own);
}

// The path of clip AName, made on its first use: one of kWholeClips, "header.mkv" (only the header
// of whole.mkv), "half.X" (the first half of whole.X) or a damaged MP4 of MakeDamaged ("zero80.mp4").
// Empty when it cannot be made.
std::string Clip(const std::string& AName)
{
    return testmedia::Clips().Clip(AName, [&](const std::string& APath) {
        const auto dot = AName.find('.');
        const std::string kind = AName.substr(0, dot);
        if (kind.starts_with("splice") || kind.starts_with("zero") || kind == "nopicture")
            return MakeDamaged(kind, APath);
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
    // Every picture of the input is damage; the sound is whole.
    {"NoPictureToMp4", "nopicture.mp4", "mp4", 0, 0, 0, false, "Output file #0 received no picture from input stream #0.0"},
    {"NoPictureToDvd", "nopicture.mp4", "mpg", 3, 0, 0, false, "Output file #0 received no picture from input stream #0.0"},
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

// Damaged inputs judged as FFmpeg's own tool judges them: a run whose decoding failed more than two
// times in three ends with an error (its exit status 69), and so does the job; a file with less
// damage finishes. Either way the output goes as far as the tool's own conversion goes.
struct TDamageCase {
    const char* Name;
    const char* Input;
    bool FFmpegFails;  // ffmpeg -threads 1 -i <input> -f null - exits with 69
};

void PrintTo(const TDamageCase& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class DecodeErrorTest : public ::testing::TestWithParam<TDamageCase> {};

TEST_P(DecodeErrorTest, FinishedOnlyWhereFFmpegsErrorRateIsNotPassed)
{
    RUNTEST_REQUIRE_MEDIA();
    const TDamageCase& c = GetParam();
    const std::string in = Clip(c.Input);
    ASSERT_FALSE(in.empty()) << c.Input;
    const int status = testmedia::Run("ffmpeg -nostdin -v quiet -threads 1 -i " + Quote(in) + " -f null - 2>/dev/null");
    ASSERT_EQ(status, c.FFmpegFails ? 69 : 0) << "ffmpeg's own verdict on this damage";
    runtest::TRunner runner;
    const std::string out = testmedia::Clips().File(std::string(c.Name) + ".avi");
    const int job = runner.Add(in, out);
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(1));
    EXPECT_EQ(runner.FinishedOf(job), !c.FFmpegFails) << runner.AllLogs();
    EXPECT_EQ(runner.HasLog("Too many decoding errors: ", llError), c.FFmpegFails) << runner.AllLogs();
    // Converted as far as the tool itself converts it, damaged or not.
    const std::string theirs = out + ".ffmpeg.avi";
    ASSERT_TRUE(testmedia::FFmpeg("-threads 1 -i " + Quote(in) + " " + Quote(theirs)) || c.FFmpegFails);
    EXPECT_NEAR(testmedia::ProbeDuration(out), testmedia::ProbeDuration(theirs), 0.1);
}

const TDamageCase kDamageCases[] = {
    {"Whole", "zero0.mp4", false},
    {"TwentiethZeroed", "zero5.mp4", false},
    {"LastThirdSpliced", "splice70.mp4", false},
    {"HalfZeroed", "zero50.mp4", false},
    {"FourFifthsSpliced", "splice20.mp4", true},
    {"TwoThirdsSpliced", "splice35.mp4", true},
    {"FourFifthsZeroed", "zero80.mp4", true},
};
INSTANTIATE_TEST_SUITE_P(Damage, DecodeErrorTest, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<TDamageCase>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
