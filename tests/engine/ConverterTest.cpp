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

class Converter : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (testmedia::HaveFFmpegTools()) {
            Clip = new testmedia::TTempDir();
            testmedia::MakeClip(Clip->File("in.avi"), 1, "160x120:rate=25", "44100:1");
        }
    }
    static void TearDownTestSuite()
    {
        delete Clip;
        Clip = nullptr;
    }
    void SetUp() override
    {
        if (!Clip)
            GTEST_SKIP() << "ffmpeg and ffprobe are needed to make the test clip";
        ASSERT_TRUE(Conv.LoadAVLibrary(ORVELLE_LIBAV_DIR, true)) << Conv.LastErrMsg;
        Rec.Bind(Conv);
    }
    static std::string Input() { return Clip->File("in.avi"); }

    static testmedia::TTempDir* Clip;
    testmedia::TTempDir Dir;
    TRecorder Rec;
    TLumoAVConverter Conv;
};
testmedia::TTempDir* Converter::Clip = nullptr;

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

struct TFailCase {
    const char* Name;
    std::string File;  // relative to the clip's folder; empty = the clip
    TInputOptions Options;
    const char* Message;  // part of LastErrMsg
};

class AddInputFailures : public Converter, public ::testing::WithParamInterface<TFailCase> {};

TEST_P(AddInputFailures, GiveMinusOneAndKeepTheListUnchanged)
{
    const TFailCase& c = GetParam();
    ASSERT_EQ(Conv.AddInputFile(Input(), nullptr), 0);
    TInputOptions options = c.Options;
    const std::string file = c.File.empty() ? Input() : Clip->File(c.File);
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

TEST(ConverterLoad, EverySuccessfulLoadInstallsTheCallback)
{
    TLumoAVConverter conv;
    EXPECT_TRUE(conv.LoadAVLibrary(ORVELLE_LIBAV_DIR, true)) << conv.LastErrMsg;
    EXPECT_TRUE(conv.LoadAVLibrary(ORVELLE_LIBAV_DIR, true)) << conv.LastErrMsg;
    EXPECT_TRUE(conv.LastErrMsg.empty());
}

}  // namespace
