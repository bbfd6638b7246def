// The converter's file operations: results and LastErrMsg in place of exceptions, the index
// errors, the demuxer context it hands out, and the fate of outputs that never got a byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/common/TestMedia.h"
#include "tests/engine/JobFixtures.h"

using namespace jobtest;
namespace fs = std::filesystem;

namespace {

struct TConverterClip : testmedia::TClipMedia {
    TConverterClip() : TClipMedia("in.avi", 1, "160x120:rate=25", "44100:1") {}
};

class Converter : public testlibs::TMediaFixture<TConverterClip> {
protected:
    void SetUpWithMedia() override { Rec.Bind(Conv); }
    static std::string Input() { return Media().Clip; }

    testmedia::TTempDir Dir;
    TRecorder Rec;
    TLumoAVConverter Conv;
};

TEST_F(Converter, AddInputFileOpensAndProbes)
{
    EXPECT_EQ(Conv.AddInputFile(Input(), nullptr), 0);
    EXPECT_EQ(Conv.AddInputFile(Input(), nullptr), 1);
    ASSERT_EQ(Conv.InputFileCount(), 2);
    AVFormatContext* ic = Conv.InputFormatContext(1);
    ASSERT_NE(ic, nullptr);
    EXPECT_NEAR(ic->duration / 1e6, 1.0, 0.1);
    EXPECT_EQ(Conv.FFmpegHlprs(1)->Index, 1);
    EXPECT_THROW(Conv.InputFormatContext(2), std::out_of_range);
}

// What a program reads of an input, without FFmpeg's types: the name as opened and the
// duration, until the run closes the input.
TEST_F(Converter, InputInfoNamesTheOpenInputUntilItsRunClosesIt)
{
    ASSERT_EQ(Conv.AddInputFile(Input(), nullptr), 0);
    const TInputInfo open = Conv.InputInfo(0);
    EXPECT_EQ(open.FileName, Input());
    EXPECT_EQ(open.Duration, Conv.InputFormatContext(0)->duration);
    EXPECT_NEAR(open.Duration / 1e6, 1.0, 0.1);
    EXPECT_THROW(Conv.InputInfo(1), std::out_of_range);

    TOutputOptions options;
    InitOutputOptions(options);
    options.VideoCodec = "mpeg4";
    options.AudioCodec = "mp2";
    ASSERT_TRUE(Conv.SetOutputFile(0, Dir.File("out.avi"), &options)) << Conv.LastErrMsg;
    Conv.Start(1);
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Terminations.size() == 2; }));
    Conv.FFmpegHlprs(0)->WaitForRunEnd();
    const TInputInfo closed = Conv.InputInfo(0);
    EXPECT_EQ(closed.FileName, "");
    EXPECT_EQ(closed.Duration, UNKNOWN_DURATION);
}

struct TFailCase {
    const char* Name;
    std::string File;  // relative to the clip's folder; empty = the clip
    TInputOptions Options;
    const char* Message;  // part of LastErrMsg
};

// Test names and messages show the row by its name.
void PrintTo(const TFailCase& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class AddInputFailures : public Converter, public ::testing::WithParamInterface<TFailCase> {};

TEST_P(AddInputFailures, GiveMinusOneAndKeepTheListUnchanged)
{
    const TFailCase& c = GetParam();
    ASSERT_EQ(Conv.AddInputFile(Input(), nullptr), 0);
    TInputOptions options = c.Options;
    const std::string file = c.File.empty() ? Input() : Media().Dir.File(c.File);
    EXPECT_EQ(Conv.AddInputFile(file, &options), -1);
    EXPECT_NE(Conv.LastErrMsg.find(c.Message), std::string::npos) << Conv.LastErrMsg;
    EXPECT_EQ(Conv.InputFileCount(), 1);
    // A later success leaves the text; ClearInputFiles empties it.
    EXPECT_EQ(Conv.AddInputFile(Input(), nullptr), 1);
    EXPECT_FALSE(Conv.LastErrMsg.empty());
    Conv.ClearInputFiles();
    EXPECT_TRUE(Conv.LastErrMsg.empty());
    EXPECT_EQ(Conv.InputFileCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddInputFailures,
    ::testing::Values(TFailCase{"Missing", "missing.avi", {}, "missing.avi"},
                      TFailCase{"UnknownFormat", "", {"", "nosuchformat", ""}, "Unknown input format: nosuchformat"},
                      TFailCase{"BadNumber", "", {"", "", "vframes=abc"}, "'abc' is not a valid integer value"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(Converter, SetOutputFileWithoutRecordCreatesTheFileAndAFreedJobDeletesIt)
{
    const std::string out = Dir.File("out.avi");
    ASSERT_EQ(Conv.AddInputFile(Input(), nullptr), 0);
    ASSERT_TRUE(Conv.SetOutputFile(0, out, nullptr)) << Conv.LastErrMsg;
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(fs::file_size(out), 0u);
    Conv.RemoveInputFile(0);  // never started: released at once, the empty output goes with it
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(Converter, AFreedJobKeepsAFileThatIsNoLongerItsOwn)
{
    const std::string out = Dir.File("out.avi");
    ASSERT_EQ(Conv.AddInputFile(Input(), nullptr), 0);
    ASSERT_TRUE(Conv.SetOutputFile(0, out, nullptr)) << Conv.LastErrMsg;
    // Someone else's empty file under that name (made while the job's file still existed, so it
    // cannot be the same inode).
    { std::ofstream(Dir.File("other")).flush(); }
    fs::rename(Dir.File("other"), out);
    Conv.RemoveInputFile(0);
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(Converter, SetOutputFileRefusesAnotherJobsInput)
{
    ASSERT_EQ(Conv.AddInputFile(Input(), nullptr), 0);
    ASSERT_EQ(Conv.AddInputFile(Input(), nullptr), 1);
    const auto before = fs::file_size(Input());
    EXPECT_FALSE(Conv.SetOutputFile(1, Input(), nullptr));
    EXPECT_FALSE(Conv.LastErrMsg.empty());
    EXPECT_EQ(fs::file_size(Input()), before);
    EXPECT_EQ(Conv.InputFileCount(), 2);  // the job stays; the program removes it
}

TEST_F(Converter, SetOutputFileReportsErrorsAsResults)
{
    ASSERT_EQ(Conv.AddInputFile(Input(), nullptr), 0);
    EXPECT_THROW(Conv.SetOutputFile(1, Dir.File("x.avi"), nullptr), std::out_of_range);
    TOutputOptions options;
    InitOutputOptions(options);
    options.FrameSize = "abc";
    EXPECT_FALSE(Conv.SetOutputFile(0, Dir.File("x.avi"), &options));
    EXPECT_EQ(Conv.LastErrMsg, "Incorrect frame size");
    EXPECT_FALSE(fs::exists(Dir.File("x.avi")));
}

TEST_F(Converter, ARunEndsWithTheInputClosedAndTheOutputKept)
{
    const std::string out = Dir.File("out.avi");
    ASSERT_EQ(Conv.AddInputFile(Input(), nullptr), 0);
    TOutputOptions options;
    InitOutputOptions(options);
    options.VideoCodec = "mpeg4";
    options.AudioCodec = "mp2";
    ASSERT_TRUE(Conv.SetOutputFile(0, out, &options)) << Conv.LastErrMsg;
    Conv.Start(1);
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Terminations.size() == 2; }));
    Conv.FFmpegHlprs(0)->WaitForRunEnd();
    EXPECT_EQ(Rec.Read(Rec.Terminations), (std::vector<std::pair<int, bool>>{{0, true}, {-1, true}}));
    EXPECT_EQ(Conv.InputFormatContext(0), nullptr);
    EXPECT_GT(fs::file_size(out), 0u);
    Conv.Start(1);  // the job has run: its turn is refused, nothing is raised
    EXPECT_EQ(Rec.Read(Rec.Terminations).size(), 2u);
    Conv.ClearInputFiles();
    EXPECT_TRUE(fs::exists(out));
}

// A job past its set-up keeps its outputs as they are: it ran, its turn found it without an
// output (and cleaned it up), or it runs now.
enum class TJobState { Ended, Refused, Running };

void PrintTo(TJobState AState, std::ostream* AOut)
{
    switch (AState) {
    case TJobState::Ended: *AOut << "Ended"; break;
    case TJobState::Refused: *AOut << "Refused"; break;
    default: *AOut << "Running";
    }
}

class OutputOfAJobPastItsSetUp : public Converter, public ::testing::WithParamInterface<TJobState> {};

TEST_P(OutputOfAJobPastItsSetUp, IsRefusedAndChangesNothing)
{
    ASSERT_EQ(Conv.AddInputFile(Input(), nullptr), 0);
    TFFmpegHlpr* job = Conv.FFmpegHlprs(0);
    const TJobState state = GetParam();
    if (state == TJobState::Refused) {
        EXPECT_THROW(Conv.Start(1), FFMpegException);  // no output: the turn ends the job
    } else {
        ASSERT_TRUE(Conv.SetOutputFile(0, Dir.File("first.avi"), nullptr)) << Conv.LastErrMsg;
        if (state == TJobState::Running)
            job->TestRunBody = Rec.Gated(0);
        Conv.Start(1);
        if (state == TJobState::Running)
            ASSERT_TRUE(Rec.WaitFor([&] { return !Rec.Starts.empty(); }));
        else
            ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Terminations.size() == 2; }));
    }
    const int outputs = job->OutputFileCount;
    EXPECT_FALSE(Conv.SetOutputFile(0, Dir.File("second.avi"), nullptr));
    EXPECT_EQ(Conv.LastErrMsg.rfind("Cannot set the output file of job 0: ", 0), 0u) << Conv.LastErrMsg;
    EXPECT_FALSE(fs::exists(Dir.File("second.avi")));
    EXPECT_EQ(job->OutputFileCount, outputs);
    Rec.Release(0);
    job->WaitForRunEnd();
}

INSTANTIATE_TEST_SUITE_P(Table, OutputOfAJobPastItsSetUp,
                         ::testing::Values(TJobState::Ended, TJobState::Refused, TJobState::Running),
                         [](const auto& AInfo) { return ::testing::PrintToString(AInfo.param); });

// A name that an unstarted job of another converter holds, however it is spelt.
struct TNameCase {
    const char* Name;
    std::string (*Spell)(const testmedia::TTempDir& ADir);  // B's name for A's output "held.avi"
};

// Test names and messages show the row by its name.
void PrintTo(const TNameCase& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class NameHeldByAnotherConverter : public Converter, public ::testing::WithParamInterface<TNameCase> {};

TEST_P(NameHeldByAnotherConverter, IsRefusedAndTheFileSurvivesBoth)
{
    const std::string held = Dir.File("held.avi");
    ASSERT_EQ(Conv.AddInputFile(Input(), nullptr), 0);
    ASSERT_TRUE(Conv.SetOutputFile(0, held, nullptr)) << Conv.LastErrMsg;
    TLumoAVConverter other;
    ASSERT_EQ(other.AddInputFile(Input(), nullptr), 0);
    EXPECT_FALSE(other.SetOutputFile(0, GetParam().Spell(Dir), nullptr));
    EXPECT_NE(other.LastErrMsg.find("it is a file of another job"), std::string::npos) << other.LastErrMsg;
    // Once A's job is gone (and its empty file with it), the name is free.
    Conv.RemoveInputFile(0);
    EXPECT_FALSE(fs::exists(held));
    EXPECT_TRUE(other.SetOutputFile(0, held, nullptr)) << other.LastErrMsg;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameHeldByAnotherConverter,
    ::testing::Values(TNameCase{"SameName", [](const testmedia::TTempDir& ADir) { return ADir.File("held.avi"); }},
                      TNameCase{"Dotted",
                                [](const testmedia::TTempDir& ADir) { return ADir.File("none/../held.avi"); }},
                      TNameCase{"Relative",
                                [](const testmedia::TTempDir& ADir) {
                                    return fs::relative(ADir.File("held.avi")).string();
                                }},
                      TNameCase{"HardLink",
                                [](const testmedia::TTempDir& ADir) {
                                    fs::create_hard_link(ADir.File("held.avi"), ADir.File("link.avi"));
                                    return ADir.File("link.avi");
                                }},
                      TNameCase{"SymbolicLink",
                                [](const testmedia::TTempDir& ADir) {
                                    fs::create_symlink(ADir.File("held.avi"), ADir.File("sym.avi"));
                                    return ADir.File("sym.avi");
                                }}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(Converter, TheOutputOfAnEndedJobCanBeTakenAgain)
{
    const std::string out = Dir.File("again.avi");
    ASSERT_EQ(Conv.AddInputFile(Input(), nullptr), 0);
    ASSERT_TRUE(Conv.SetOutputFile(0, out, nullptr)) << Conv.LastErrMsg;
    Conv.Start(1);
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Terminations.size() == 2; }));
    Conv.FFmpegHlprs(0)->WaitForRunEnd();
    // The ended job never touches its file again, so converting the file once more may replace it.
    TLumoAVConverter other;
    ASSERT_EQ(other.AddInputFile(Input(), nullptr), 0);
    EXPECT_TRUE(other.SetOutputFile(0, out, nullptr)) << other.LastErrMsg;
    ASSERT_EQ(Conv.AddInputFile(Input(), nullptr), 1);
    EXPECT_FALSE(Conv.SetOutputFile(1, out, nullptr));  // now the other converter's job holds it
}

TEST(ConverterLoad, EverySuccessfulLoadInstallsTheCallback)
{
    TLumoAVConverter conv;
    EXPECT_TRUE(conv.LoadAVLibrary(ORVELLE_LIBAV_DIR, true)) << conv.LastErrMsg;
    EXPECT_TRUE(conv.LoadAVLibrary(ORVELLE_LIBAV_DIR, true)) << conv.LastErrMsg;
    EXPECT_TRUE(conv.LastErrMsg.empty());
}

}  // namespace
