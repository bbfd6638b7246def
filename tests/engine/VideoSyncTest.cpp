// Video output picture by picture on a hand-made run state: the drop-and-duplicate rule of each
// sync method, the frame limit, and the picture steps on formats and bands they must convert for.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/engine/OutputBench.h"

namespace {

using outputbench::TOutputBench;

struct TSyncCase {
    const char* Name;
    int Method;
    int64_t SyncOpts;   // the output's next frame before the picture
    double Input;       // the picture's input position, in output frames
    int Copies;         // pictures handed to the encoder
    int64_t SyncAfter;
    int Dups, Drops;
    const char* Message;
};

// Test names and messages show the row by its name.
void PrintTo(const TSyncCase& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class VideoSyncTest : public ::testing::TestWithParam<TSyncCase> {
protected:
    void SetUp() override { ASSERT_TRUE(TOutputBench::LoadLibraries()) << LoadErrMsg; }
};

TEST_P(VideoSyncTest, CopiesOfOnePicture)
{
    const TSyncCase& c = GetParam();
    TOutputBench bench;
    bench.Job.VideoSyncMethod = c.Method;
    TOutputStreamInfo& os = bench.AddVideo("mpeg4", 64, 48, 25);
    bench.Open();
    os.SyncOpts = c.SyncOpts;
    bench.Input().Pts = std::llrint(c.Input * 40000);
    TFramePtr pic = bench.Picture(64, 48);
    int size = -1;
    bench.Job.OutputVideo(bench.Output(), &os, &bench.Input(), pic.get(), size);
    EXPECT_EQ(os.FrameNumber, c.Copies);
    EXPECT_EQ(os.SyncOpts, c.SyncAfter);
    EXPECT_EQ(bench.Job.DupFrames, c.Dups);
    EXPECT_EQ(bench.Job.DropFrames, c.Drops);
    if (c.Copies > 0)
        EXPECT_GT(size, 0);  // this encoder gives each picture's packet at once
    else
        EXPECT_EQ(size, 0);
    if (*c.Message)
        EXPECT_TRUE(bench.HasLog(c.Message)) << testing::PrintToString(bench.Logs);
    else
        EXPECT_TRUE(bench.Logs.empty()) << testing::PrintToString(bench.Logs);
}

const TSyncCase SyncCases[] = {
    {"AheadIsDuplicated", 1, 10, 13.4, 3, 13, 2, 0, "1 *** 2 dup!"},
    {"BehindIsDropped", 1, 10, 8.5, 0, 10, 0, 1, "1 *** drop!"},
    {"SlightlyAheadOnce", 1, 10, 11.05, 1, 11, 0, 0, ""},
    {"SlightlyBehindOnce", 1, 10, 8.95, 1, 11, 0, 0, ""},
    {"DropOnlyJumpsAhead", 2, 10, 13.4, 1, 14, 0, 0, ""},
    {"DropOnlyDrops", 2, 10, 8.5, 0, 10, 0, 1, "1 *** drop!"},
    {"InputTimestamps", 0, 10, 7.6, 1, 9, 0, 0, ""},
};
INSTANTIATE_TEST_SUITE_P(Methods, VideoSyncTest, ::testing::ValuesIn(SyncCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A run of pictures into a 25 fps output (drop and duplicate): each is shown from its own time, the
// frames before it repeating the picture before it; one that comes more than 0.7 frame late waits,
// and gives its frame to a later picture due there, or is shown in the next frame (also at the end
// of input).
struct TRunCase {
    const char* Name;
    std::vector<double> Inputs;  // the pictures' input positions, in output frames
    int Frames;                  // frames encoded, after the end of input
    int Dups, Drops;
};

void PrintTo(const TRunCase& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class VideoRunTest : public ::testing::TestWithParam<TRunCase> {
protected:
    void SetUp() override { ASSERT_TRUE(TOutputBench::LoadLibraries()) << LoadErrMsg; }
};

TEST_P(VideoRunTest, EachPictureFromItsOwnTime)
{
    const TRunCase& c = GetParam();
    TOutputBench bench;
    TOutputStreamInfo& os = bench.AddVideo("mpeg4", 64, 48, 25);
    bench.Open();
    int size = 0;
    for (double input : c.Inputs) {
        bench.Input().Pts = std::llrint(input * 40000);
        TFramePtr pic = bench.Picture(64, 48);
        bench.Job.OutputVideo(bench.Output(), &os, &bench.Input(), pic.get(), size);
    }
    bench.Job.OutputKeptPicture(bench.Output(), &os);
    EXPECT_EQ(os.FrameNumber, c.Frames);
    EXPECT_EQ(os.SyncOpts, c.Frames);
    EXPECT_EQ(bench.Job.DupFrames, c.Dups);
    EXPECT_EQ(bench.Job.DropFrames, c.Drops);
}

const TRunCase RunCases[] = {
    {"GapRepeatsThePictureBefore", {0, 3.4}, 4, 2, 0},
    {"LessThanHalfAFrameAheadKeepsItsFrame", {0, 1, 2.4, 3.4}, 4, 0, 0},
    {"LatePictureShownWhenNoneFollows", {0, 1, 1.2, 3}, 4, 0, 0},
    {"LatePictureGivesWayToALaterOne", {0, 1, 1.2, 2.1}, 3, 0, 1},
    {"LatePictureShownAtTheEnd", {0, 1, 1.2}, 3, 0, 0},
    {"SteadyInputOneFrameEach", {0.6, 1.6, 2.6, 3.6}, 4, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Runs, VideoRunTest, ::testing::ValuesIn(RunCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

class VideoOutputRulesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TOutputBench::LoadLibraries()) << LoadErrMsg; }
};

TEST_F(VideoOutputRulesTest, TheFrameLimitCutsTheCopies)
{
    TOutputBench bench;
    bench.Job.MaxFrames[AVMEDIA_TYPE_VIDEO] = 100;
    TOutputStreamInfo& os = bench.AddVideo("mpeg4", 64, 48, 25);
    bench.Open();
    os.FrameNumber = 99;
    os.SyncOpts = 10;
    bench.Input().Pts = std::llrint(13.4 * 40000);
    TFramePtr pic = bench.Picture(64, 48);
    int size = 0;
    bench.Job.OutputVideo(bench.Output(), &os, &bench.Input(), pic.get(), size);
    EXPECT_EQ(os.FrameNumber, 100);
    EXPECT_EQ(os.SyncOpts, 11);
    bench.Job.OutputVideo(bench.Output(), &os, &bench.Input(), pic.get(), size);
    EXPECT_EQ(os.FrameNumber, 100);
    EXPECT_EQ(size, 0);
}

// Bands that cut through chroma samples crop the picture exactly, in a format without them.
TEST_F(VideoOutputRulesTest, ACropThroughChromaSamplesIsCutExactly)
{
    TOutputBench bench;
    TOutputStreamInfo& os = bench.AddVideo("mpeg4", 64, 46, 25);
    bench.Open();
    os.VideoCrop = 1;
    os.TopBand = 1;  // half a chroma row of 4:2:0
    bench.Job.CropBottom = 1;
    TFramePtr pic = bench.Picture(64, 48);
    int size = 0;
    bench.Job.OutputVideo(bench.Output(), &os, &bench.Input(), pic.get(), size);
    EXPECT_EQ(os.FrameNumber, 1);
    EXPECT_TRUE(bench.Logs.empty()) << testing::PrintToString(bench.Logs);
}

// A picture that no step can make fit (crop bands wider than a picture that came smaller) ends
// the run with the reason.
TEST_F(VideoOutputRulesTest, APictureThatCannotBeCroppedEndsTheRun)
{
    TOutputBench bench;
    TOutputStreamInfo& os = bench.AddVideo("mpeg4", 64, 46, 25);
    bench.Open();
    os.VideoCrop = 1;
    os.TopBand = 24;
    bench.Job.CropBottom = 24;
    TFramePtr pic = bench.Picture(64, 48);
    int size = 0;
    try {
        bench.Job.OutputVideo(bench.Output(), &os, &bench.Input(), pic.get(), size);
        ADD_FAILURE() << "no failure";
    } catch (const FFMpegException& e) {
        EXPECT_STREQ(e.what(), "error cropping picture");
    }
    EXPECT_EQ(os.FrameNumber, 0);
}

// RGB is padded in RGB: the bands are the pad colour's red, green and blue.
TEST_F(VideoOutputRulesTest, RgbIsPaddedInRgb)
{
    TOutputBench bench;
    TOutputStreamInfo& os = bench.AddVideo("rawvideo", 64, 48, 25, AV_PIX_FMT_RGB24);
    bench.Open();
    os.VideoPad = 1;
    os.PadTop = os.PadBottom = 4;
    const int white[3] = {255, 128, 128};
    std::copy_n(white, 3, bench.Job.PadColor);
    TFramePtr pic = bench.Picture(64, 40);
    int size = 0;
    bench.Job.OutputVideo(bench.Output(), &os, &bench.Input(), pic.get(), size);
    EXPECT_EQ(os.FrameNumber, 1);
    const AVFrame* padded = os.TempPicture.get();
    ASSERT_NE(padded, nullptr);
    ASSERT_EQ(padded->format, AV_PIX_FMT_RGB24);
    for (const int y : {0, 3, 44, 47})
        for (int x = 0; x < 64 * 3; ++x)
            ASSERT_EQ(padded->data[0][y * padded->linesize[0] + x], 255) << x << "," << y;
    EXPECT_LT(padded->data[0][20 * padded->linesize[0]], 128);  // the mid-grey picture inside
    EXPECT_TRUE(bench.Logs.empty()) << testing::PrintToString(bench.Logs);
}

TEST_F(VideoOutputRulesTest, DeinterlacingGivesThePictureItsOwnPlanes)
{
    TOutputBench bench;
    bench.Job.Deinterlace = 1;
    TFramePtr pic = bench.Picture(64, 48);
    pic->data[0][pic->linesize[0]] = 0;  // row 1 differs from its neighbours
    TFramePtr keep = NewFrame();
    ASSERT_EQ(AVUtilHlpr::av_frame_ref(keep.get(), pic.get()), 0);
    bench.Job.PreprocessPicture(&bench.Input(), pic.get());
    EXPECT_NE(pic->buf[0], keep->buf[0]);
    EXPECT_NE(pic->data[0][pic->linesize[0]], 0);
    EXPECT_EQ(keep->data[0][keep->linesize[0]], 0);  // the decoder's picture is left as it was
    // RGB is deinterlaced as it is; a palette, whose indices are no levels, in a format of levels.
    for (const AVPixelFormat format : {AV_PIX_FMT_RGB24, AV_PIX_FMT_PAL8}) {
        SCOPED_TRACE(AVUtilHlpr::av_get_pix_fmt_name(format));
        TFramePtr other = NewFrame();
        other->format = format;
        other->width = 8;
        other->height = 8;
        ASSERT_EQ(AVUtilHlpr::av_frame_get_buffer(other.get(), 0), 0);
        for (int y = 0; y < 8; ++y)
            std::fill_n(other->data[0] + y * other->linesize[0], other->linesize[0], uint8_t(y == 3 ? 0 : 200));
        if (format == AV_PIX_FMT_PAL8)
            std::fill_n(other->data[1], AVPALETTE_SIZE, uint8_t(0xFF));
        const uint8_t* before = other->data[0];
        bench.Job.PreprocessPicture(&bench.Input(), other.get());
        EXPECT_NE(other->data[0], before);
        EXPECT_NE(other->format, AV_PIX_FMT_PAL8);
        if (format == AV_PIX_FMT_RGB24) {
            EXPECT_GT(other->data[0][3 * other->linesize[0]], 100);  // row 3 rebuilt from its neighbours
        }
    }
    EXPECT_TRUE(bench.Logs.empty());
}

}  // namespace
