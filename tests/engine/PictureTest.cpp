// Crop views, pad bands, the deinterlacer, plane copies and turns on small frames made in memory, in
// the formats decoders give.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/AVPtr.h"
#include "engine/FFmpegLibraries.h"
#include "engine/job/Picture.h"
#include "tests/common/TestLibraries.h"

namespace {

// The shared base of the picture tests. Frames are made in memory, filled with known bytes and
// read back by byte offset. The ASSERT in SetUpTestSuite ends only that function; a failed load is
// reported with LoadErrMsg.
class PictureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testlibs::LoadLibrariesOnce()) << LoadErrMsg; }

    // Buffers come from av_frame_get_buffer with default alignment, so linesize can exceed a row's
    // bytes. For that reason every read and write here goes through linesize.
    static TFramePtr MakeFrame(AVPixelFormat AFormat, int AWidth, int AHeight)
    {
        TFramePtr f = NewFrame();
        f->format = AFormat;
        f->width = AWidth;
        f->height = AHeight;
        EXPECT_EQ(AVUtilHlpr::av_frame_get_buffer(f.get(), 0), 0);
        return f;
    }

    // Every byte tells its plane, row and column apart: (plane*64 + row*8 + column) & 0xff.
    static void FillPattern(AVFrame* AFrame)
    {
        // Four planes are tried for every format; for a plane the format lacks, PlaneSize gives 0
        // rows and the loops do nothing. Example: plane 1, row 1, byte 2 holds 64 + 8 + 2 = 74.
        // Values wrap past 255 on wide or tall planes.
        for (int p = 0; p < 4; ++p) {
            const auto size = picture::PlaneSize(static_cast<AVPixelFormat>(AFrame->format), AFrame->width, AFrame->height, p);
            for (int y = 0; y < size.Rows; ++y)
                for (int x = 0; x < size.Bytes; ++x)
                    AFrame->data[p][y * AFrame->linesize[p] + x] = static_cast<uint8_t>(p * 64 + y * 8 + x);
        }
    }

    // AX is a byte offset within the row, not a pixel index, so for multi-byte samples it must be
    // multiplied by the sample size.
    static uint8_t At(const AVFrame* AFrame, int APlane, int AX, int AY)
    {
        return AFrame->data[APlane][AY * AFrame->linesize[APlane] + AX];
    }
};

// Bytes is one row's bytes in that plane and Rows is its height. Odd sizes round chroma up
// (321x241 gives 161x121), and RGB24 counts 3 bytes per pixel (960). NV12's interleaved chroma has
// 320 bytes over 120 rows. A plane the format lacks, or PAL8's palette plane, gives 0 by 0.
TEST_F(PictureTest, PlaneSizes)
{
    struct {
        AVPixelFormat fmt;
        int w, h, plane, bytes, rows;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, 320, 240, 0, 320, 240}, {AV_PIX_FMT_YUV420P, 320, 240, 1, 160, 120},
        {AV_PIX_FMT_YUV420P, 321, 241, 2, 161, 121}, {AV_PIX_FMT_YUV420P, 320, 240, 3, 0, 0},
        {AV_PIX_FMT_YUV422P, 320, 240, 1, 160, 240}, {AV_PIX_FMT_RGB24, 320, 240, 0, 960, 240},
        {AV_PIX_FMT_NV12, 320, 240, 1, 320, 120},    {AV_PIX_FMT_PAL8, 16, 16, 1, 0, 0},
        {AV_PIX_FMT_YUVA420P, 16, 16, 3, 16, 16},
    };
    for (const auto& c : cases) {
        const auto size = picture::PlaneSize(c.fmt, c.w, c.h, c.plane);
        EXPECT_EQ(size.Bytes, c.bytes) << AVUtilHlpr::av_get_pix_fmt_name(c.fmt) << " plane " << c.plane;
        EXPECT_EQ(size.Rows, c.rows) << AVUtilHlpr::av_get_pix_fmt_name(c.fmt) << " plane " << c.plane;
    }
}

// Cropping 16x8 by top 2, left 4, bottom 2, right 6 leaves 6x4 and only moves the data pointers.
// Luma starts 2 rows and 4 bytes in (value 2*8+4 = 20). The halved chroma planes start 1 row and 2
// bytes in, so chroma (1,1) reads source row 2, column 3.
TEST_F(PictureTest, CropIsAViewOfTheSamePlanes)
{
    TFramePtr f = MakeFrame(AV_PIX_FMT_YUV420P, 16, 8);
    FillPattern(f.get());
    uint8_t* const y0 = f->data[0];
    ASSERT_TRUE(picture::CropPicture(f.get(), 2, 4, 2, 6));
    EXPECT_EQ(f->width, 6);
    EXPECT_EQ(f->height, 4);
    EXPECT_EQ(f->data[0], y0 + 2 * f->linesize[0] + 4);
    EXPECT_EQ(At(f.get(), 0, 0, 0), 2 * 8 + 4);
    EXPECT_EQ(At(f.get(), 1, 0, 0), 64 + 1 * 8 + 2);
    EXPECT_EQ(At(f.get(), 2, 1, 1), 128 + 2 * 8 + 3);
}

// The pointer moves by the left band times one pixel's bytes. One RGB24 pixel is 3 bytes, two
// YUYV422 pixels are one 4-byte pair, and two RGBA pixels are 8 bytes.
TEST_F(PictureTest, CropStepsByTheBytesOfOneColumn)
{
    struct {
        AVPixelFormat fmt;
        int left;
        ptrdiff_t bytes;
    } cases[] = {{AV_PIX_FMT_RGB24, 1, 3}, {AV_PIX_FMT_YUYV422, 2, 4}, {AV_PIX_FMT_GRAY8, 3, 3}, {AV_PIX_FMT_RGBA, 2, 8}};
    for (const auto& c : cases) {
        TFramePtr f = MakeFrame(c.fmt, 8, 4);
        uint8_t* const before = f->data[0];
        ASSERT_TRUE(picture::CropPicture(f.get(), 0, c.left, 0, 0)) << AVUtilHlpr::av_get_pix_fmt_name(c.fmt);
        EXPECT_EQ(f->data[0] - before, c.bytes) << AVUtilHlpr::av_get_pix_fmt_name(c.fmt);
        EXPECT_EQ(f->width, 8 - c.left);
    }
}

// Every row is refused. An odd top or left would split a 4:2:0 chroma sample, and 4+4 leaves none
// of the 8 rows. The others are a negative band, a cut inside one-bit pixels, and bands whose int
// sum wraps to -4 (2147483646 * 2).
TEST_F(PictureTest, CropRefusesWhatItCannotCut)
{
    struct {
        AVPixelFormat fmt;
        int top, left, bottom, right;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, 1, 0, 0, 0},  // half a chroma row
        {AV_PIX_FMT_YUV420P, 0, 3, 0, 0},  // half a chroma column
        {AV_PIX_FMT_YUV420P, 4, 0, 4, 0},  // nothing left
        {AV_PIX_FMT_YUV420P, -2, 0, 0, 0},
        {AV_PIX_FMT_MONOBLACK, 0, 8, 0, 0},  // bits, not bytes
        {AV_PIX_FMT_YUV420P, 2147483646, 0, 2147483646, 0},  // 32-bit sums would wrap to -4
        {AV_PIX_FMT_YUV420P, 0, 2147483646, 0, 2147483646},
    };
    for (const auto& c : cases) {
        TFramePtr f = MakeFrame(c.fmt, 16, 8);
        uint8_t* const before = f->data[0];
        EXPECT_FALSE(picture::CropPicture(f.get(), c.top, c.left, c.bottom, c.right));
        // A refusal leaves the pointer and the size untouched.
        EXPECT_EQ(f->data[0], before);
        EXPECT_EQ(f->width, 16);
        EXPECT_EQ(f->height, 8);
    }
}

// The bands are top 2, bottom 2, left 2, right 4 around a 4x4 source, filling 10x8. The luma
// inside is rows 2 to 5, columns 2 to 5. In the 5x4 chroma planes the inside is rows 1 to 2,
// columns 1 to 2. Every other byte takes that plane's colour.
TEST_F(PictureTest, PadPaintsTheBandsAndCopiesTheSource)
{
    TFramePtr src = MakeFrame(AV_PIX_FMT_YUV420P, 4, 4);
    FillPattern(src.get());
    TFramePtr dst = MakeFrame(AV_PIX_FMT_YUV420P, 10, 8);
    const int colour[3] = {16, 100, 200};
    ASSERT_TRUE(picture::PadPicture(dst.get(), src.get(), 2, 2, 2, 4, colour));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = y >= 2 && y < 6 && x >= 2 && x < 6;
            EXPECT_EQ(At(dst.get(), 0, x, y), inside ? At(src.get(), 0, x - 2, y - 2) : 16) << x << "," << y;
        }
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                const bool inside = y >= 1 && y < 3 && x >= 1 && x < 3;
                EXPECT_EQ(At(dst.get(), p, x, y), inside ? At(src.get(), p, x - 1, y - 1) : colour[p]) << p << ":" << x << "," << y;
            }
}

// With no source, only the 2-row bottom band is painted: luma row 6 gets 1, chroma plane 2 row 3
// gets 3, and alpha row 7 gets 255. The 0x77 stays at luma row 5 and alpha row 5.
TEST_F(PictureTest, PadWithoutSourceLeavesTheInsideAlone)
{
    TFramePtr dst = MakeFrame(AV_PIX_FMT_YUVA420P, 8, 8);
    // In an 8x8 4:2:0 frame the chroma planes have 4 rows and the others 8. Filling whole
    // linesizes marks every byte, row padding included.
    for (int p = 0; p < 4; ++p)
        std::fill_n(dst->data[p], dst->linesize[p] * (p == 1 || p == 2 ? 4 : 8), 0x77);
    const int colour[3] = {1, 2, 3};
    ASSERT_TRUE(picture::PadPicture(dst.get(), nullptr, 0, 2, 0, 0, colour));
    EXPECT_EQ(At(dst.get(), 0, 3, 5), 0x77);
    EXPECT_EQ(At(dst.get(), 0, 3, 6), 1);
    EXPECT_EQ(At(dst.get(), 2, 0, 3), 3);
    EXPECT_EQ(At(dst.get(), 3, 7, 7), 255);  // alpha bands are opaque
    EXPECT_EQ(At(dst.get(), 3, 7, 5), 0x77);
}

// The pad colour in each format's own terms: YUV and grey at their depth (as ffmpeg's pad filter
// gives black, Y 16, U 128, V 128, at 10 and 12 bits), RGB as the red, green and blue the option
// made the colour from, alpha opaque. The first bytes of each plane of the top band.
struct TPadColourRow {
    const char* Name;
    AVPixelFormat Format;
    // The pad colour as the three values handed to PadPicture.
    int Colour[3];
    std::vector<std::vector<uint8_t>> Bytes;  // per plane
};

// Names each instance after its row rather than printing the struct's bytes.
void PrintTo(const TPadColourRow& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

// Only the leading bytes listed for each plane are checked. Little-endian two-byte samples show
// the low byte first, so yuv420p10's 64, 0 is one luma sample of 64.
const TPadColourRow PadColourRows[] = {
    {"yuv420p", AV_PIX_FMT_YUV420P, {0, 128, 128}, {{0, 0}, {128}, {128}}},
    {"yuv420p10", AV_PIX_FMT_YUV420P10LE, {16, 128, 128}, {{64, 0, 64, 0}, {2, 2}, {2, 2}}},
    {"yuv422p10", AV_PIX_FMT_YUV422P10LE, {235, 128, 128}, {{0xAF, 3}, {2, 2}, {2, 2}}},
    {"yuv444p12", AV_PIX_FMT_YUV444P12LE, {16, 128, 128}, {{1, 1}, {8, 8}, {8, 8}}},
    {"yuv420p16be", AV_PIX_FMT_YUV420P16BE, {255, 0, 255}, {{255, 255}, {0, 0}, {255, 255}}},
    {"p010", AV_PIX_FMT_P010LE, {16, 128, 128}, {{0, 16}, {128, 128, 128, 128}}},  // 10 bits above 6
    {"nv12", AV_PIX_FMT_NV12, {16, 100, 200}, {{16, 16}, {100, 200, 100, 200}}},
    {"yuyv422", AV_PIX_FMT_YUYV422, {16, 100, 200}, {{16, 100, 16, 200, 16, 100}}},
    {"gray", AV_PIX_FMT_GRAY8, {16, 128, 128}, {{16, 16}}},
    {"gray10", AV_PIX_FMT_GRAY10LE, {16, 128, 128}, {{64, 0}}},
    {"ya8", AV_PIX_FMT_YA8, {16, 128, 128}, {{16, 255, 16, 255}}},
    {"yuva420p", AV_PIX_FMT_YUVA420P, {16, 128, 128}, {{16}, {128}, {128}, {255}}},
    {"rgb24_black", AV_PIX_FMT_RGB24, {0, 128, 128}, {{0, 0, 0, 0, 0, 0}}},
    {"rgb24_white", AV_PIX_FMT_RGB24, {255, 128, 128}, {{255, 255, 255, 255}}},
    {"bgra_grey", AV_PIX_FMT_BGRA, {128, 128, 128}, {{128, 128, 128, 255}}},
    {"gbrp_white", AV_PIX_FMT_GBRP, {255, 128, 128}, {{255}, {255}, {255}}},
    {"rgb48be_white", AV_PIX_FMT_RGB48BE, {255, 128, 128}, {{255, 255, 255, 255, 255, 255}}},
    {"rgb565_white", AV_PIX_FMT_RGB565LE, {255, 128, 128}, {{255, 255}}},
};

class PadColourTest : public PictureTest, public ::testing::WithParamInterface<TPadColourRow> {};

// An 8x8 frame gets bands of 2 on every side. The first bytes of each plane therefore lie in the
// top band, which is what the table lists.
TEST_P(PadColourTest, EveryFormatIsPaintedInItsOwnTerms)
{
    const TPadColourRow& row = GetParam();
    TFramePtr dst = MakeFrame(row.Format, 8, 8);
    ASSERT_TRUE(picture::PadPicture(dst.get(), nullptr, 2, 2, 2, 2, row.Colour));
    for (size_t p = 0; p < row.Bytes.size(); ++p)
        for (size_t i = 0; i < row.Bytes[p].size(); ++i)
            EXPECT_EQ(dst->data[p][i], row.Bytes[p][i]) << "plane " << p << " byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Pictures, PadColourTest, ::testing::ValuesIn(PadColourRows),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Red (Y 76, U 85, V 255 as the option stores it) comes back as red, within the stored colour's
// rounding.
TEST_F(PictureTest, PadGivesRgbTheColourTheOptionWasGiven)
{
    // The colour stored as Y 76, U 85, V 255 comes back as RGB (255, 0, 0), within 1 on each
    // channel. Only the top-left pixel of the 2-row top band is read.
    TFramePtr dst = MakeFrame(AV_PIX_FMT_RGB24, 4, 4);
    const int red[3] = {76, 85, 255};
    ASSERT_TRUE(picture::PadPicture(dst.get(), nullptr, 2, 0, 0, 0, red));
    EXPECT_NEAR(dst->data[0][0], 255, 1);
    EXPECT_NEAR(dst->data[0][1], 0, 1);
    EXPECT_NEAR(dst->data[0][2], 0, 1);
}

// Bands and the picture inside, byte for byte in every plane, whatever the samples' size.
TEST_F(PictureTest, PadKeepsTheSourceInsideInEveryFormat)
{
    // Each format is padded twice with the same bands: top 2, bottom 4, left 4, right 2, around
    // 6x4 into 12x10. One pass has the source and one has none. Outside the inside area the two
    // frames must match, and inside the source must show.
    const int colour[3] = {16, 128, 128};
    for (AVPixelFormat fmt : {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P12LE, AV_PIX_FMT_GRAY8,
                              AV_PIX_FMT_RGB24, AV_PIX_FMT_NV12, AV_PIX_FMT_YUYV422, AV_PIX_FMT_GBRAP16LE}) {
        SCOPED_TRACE(AVUtilHlpr::av_get_pix_fmt_name(fmt));
        TFramePtr src = MakeFrame(fmt, 6, 4);
        FillPattern(src.get());
        TFramePtr dst = MakeFrame(fmt, 12, 10), bands = MakeFrame(fmt, 12, 10);
        ASSERT_TRUE(picture::PadPicture(dst.get(), src.get(), 2, 4, 4, 2, colour));
        ASSERT_TRUE(picture::PadPicture(bands.get(), nullptr, 2, 4, 4, 2, colour));
        for (int p = 0; p < 4; ++p) {
            const auto size = picture::PlaneSize(fmt, 12, 10, p);
            const auto inner = picture::PlaneSize(fmt, 6, 4, p);
            // Band offsets are counted in plane units: top is the rows of a 2-row picture, left
            // the bytes of a 4-pixel row. For example, on the 10-bit 4:2:0 chroma planes that is 1
            // row and 4 bytes.
            const int top = picture::PlaneSize(fmt, 12, 2, p).Rows, left = picture::PlaneSize(fmt, 4, 1, p).Bytes;
            for (int y = 0; y < size.Rows; ++y)
                for (int x = 0; x < size.Bytes; ++x) {
                    const bool inside = y >= top && y < top + inner.Rows && x >= left && x < left + inner.Bytes;
                    EXPECT_EQ(At(dst.get(), p, x, y), inside ? At(src.get(), p, x - left, y - top) : At(bands.get(), p, x, y))
                        << "plane " << p << " " << x << "," << y;
                }
        }
    }
}

// What has no colour to paint (a palette, bits below a byte, a colour mosaic, floating point), and
// bands that cut through chroma samples: refused, nothing painted.
TEST_F(PictureTest, PadRefusesWhatHasNoColourOrCutsChromaSamples)
{
    // The first four formats have no colour to paint. 4:1:1 with left and right bands of 2 cuts
    // its 4-pixel chroma samples. 4:2:0 of height 9 puts the bottom band's top at row 7, inside
    // the chroma pair of rows 6 and 7. The braces handed to CanPad are written top, left, bottom,
    // right.
    const int colour[3] = {16, 128, 128};
    struct {
        AVPixelFormat Format;
        int Width, Height, Top, Bottom, Left, Right;
    } rows[] = {
        {AV_PIX_FMT_PAL8, 8, 8, 2, 2, 2, 2},        {AV_PIX_FMT_MONOBLACK, 16, 8, 2, 2, 8, 0},
        {AV_PIX_FMT_BAYER_RGGB8, 8, 8, 2, 2, 2, 2}, {AV_PIX_FMT_GRAYF32LE, 8, 8, 2, 2, 2, 2},
        {AV_PIX_FMT_YUV411P, 16, 8, 0, 0, 2, 2},    {AV_PIX_FMT_YUV420P, 8, 9, 2, 2, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(AVUtilHlpr::av_get_pix_fmt_name(r.Format));
        EXPECT_FALSE(picture::CanPad(r.Format, r.Width, r.Height, {r.Top, r.Left, r.Bottom, r.Right}));
        TFramePtr dst = MakeFrame(r.Format, r.Width, r.Height);
        // Only the first row is marked; byte (0,0) keeping 0x77 shows that nothing was painted.
        std::fill_n(dst->data[0], dst->linesize[0], 0x77);
        EXPECT_FALSE(picture::PadPicture(dst.get(), nullptr, r.Top, r.Bottom, r.Left, r.Right, colour));
        EXPECT_EQ(At(dst.get(), 0, 0, 0), 0x77);
    }
    // Bands of 4 fall on whole 4:1:1 chroma samples, so they are accepted.
    EXPECT_TRUE(picture::CanPad(AV_PIX_FMT_YUV411P, 16, 8, {0, 4, 0, 4}));
}

// Bands whose 32-bit sum would wrap to a small number leave no inside at all.
TEST_F(PictureTest, PadRefusesBandsPastThePicture)
{
    // Bands of 2147483646 on both sides sum to -4 in a 32-bit int. 4 + 4 across and 2 + 6 down use
    // up all 8 pixels. Each case leaves no inside, is refused, and nothing is painted.
    const int colour[3] = {16, 128, 128};
    struct {
        int top, bottom, left, right;
    } cases[] = {
        {0, 0, 2147483646, 2147483646}, {2147483646, 2147483646, 0, 0}, {0, 0, 4, 4}, {2, 6, 0, 0},
    };
    for (const auto& c : cases) {
        TFramePtr dst = MakeFrame(AV_PIX_FMT_YUV420P, 8, 8);
        std::fill_n(dst->data[0], dst->linesize[0] * 8, 0x77);
        EXPECT_FALSE(picture::PadPicture(dst.get(), nullptr, c.top, c.bottom, c.left, c.right, colour))
            << c.top << " " << c.bottom << " " << c.left << " " << c.right;
        EXPECT_EQ(At(dst.get(), 0, 0, 0), 0x77);
    }
}

// One column of six rows in formats of every sample size: first-field rows stay, second-field
// rows take the five source rows around them, the outer rows repeated past the edges.
struct TDeinterlaceRow {
    const char* Name;
    AVPixelFormat Format;
    int Bytes;  // of a sample
    bool BigEndian;
    int Shift;  // of the value in its word
    // The format's largest level, used both to scale the test levels and to clamp the filter's
    // result.
    int Max;
};

void PrintTo(const TDeinterlaceRow& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

// p010 keeps its 10 bits in the top of a 16-bit word, hence Shift 6. gray16be is the only
// big-endian row.
const TDeinterlaceRow DeinterlaceRows[] = {
    {"gray", AV_PIX_FMT_GRAY8, 1, false, 0, 255},          {"gray10", AV_PIX_FMT_GRAY10LE, 2, false, 0, 1023},
    {"gray12", AV_PIX_FMT_GRAY12LE, 2, false, 0, 4095},    {"gray16be", AV_PIX_FMT_GRAY16BE, 2, true, 0, 65535},
    {"p010", AV_PIX_FMT_P010LE, 2, false, 6, 1023},        {"yuv420p10", AV_PIX_FMT_YUV420P10LE, 2, false, 0, 1023},
};

class DeinterlaceTest : public PictureTest, public ::testing::WithParamInterface<TDeinterlaceRow> {};

// Each row of a 2x6 frame gets one level, scaled to the format. With integer division, gray10's
// 200 becomes 200*1023/255 = 802. Only column 0 is written and read.
TEST_P(DeinterlaceTest, RebuildsTheSecondField)
{
    const TDeinterlaceRow& row = GetParam();
    const int levels[6] = {10, 200, 30, 250, 50, 0};  // of 255
    TFramePtr src = MakeFrame(row.Format, 2, 6);
    // Writes the level at the start of row AY, in the format's byte order and shifted into place.
    const auto put = [&](AVFrame* AFrame, int AY, int AValue) {
        uint8_t* at = AFrame->data[0] + AY * AFrame->linesize[0];
        const int word = AValue << row.Shift;
        if (row.Bytes == 1)
            at[0] = static_cast<uint8_t>(AValue);
        else if (row.BigEndian)
            at[0] = static_cast<uint8_t>(word >> 8), at[1] = static_cast<uint8_t>(word);
        else
            at[0] = static_cast<uint8_t>(word), at[1] = static_cast<uint8_t>(word >> 8);
    };
    const auto get = [&](const AVFrame* AFrame, int AY) {
        const uint8_t* at = AFrame->data[0] + AY * AFrame->linesize[0];
        const int word = row.Bytes == 1 ? at[0] : row.BigEndian ? (at[0] << 8) | at[1] : at[0] | (at[1] << 8);
        return word >> row.Shift;
    };
    int rows[6];
    for (int y = 0; y < 6; ++y) {
        rows[y] = levels[y] * row.Max / 255;
        put(src.get(), y, rows[y]);
    }
    TFramePtr dst = MakeFrame(row.Format, 2, 6);
    ASSERT_TRUE(picture::DeinterlacePicture(dst.get(), src.get()));
    // The taps are -1, 4, 2, 4, -1 over 8, with +4 for rounding, and the result is clamped. For
    // gray, row 1 from 10, 10, 200, 30, 250 is (-10+40+400+120-250+4)>>3 = 38. Row 5 from 250, 50,
    // 0, 0, 0 is -46>>3, below 0, so 0.
    auto filtered = [&](int m2, int m1, int c, int p1, int p2) {
        return std::clamp((-m2 + 4 * m1 + 2 * c + 4 * p1 - p2 + 4) >> 3, 0, row.Max);
    };
    // Rows past the edges repeat the outer row: row 1 takes row 0 twice, and row 5 takes row 5
    // three times.
    const int want[6] = {rows[0], filtered(rows[0], rows[0], rows[1], rows[2], rows[3]),
                         rows[2], filtered(rows[1], rows[2], rows[3], rows[4], rows[5]),
                         rows[4], filtered(rows[3], rows[4], rows[5], rows[5], rows[5])};
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(get(dst.get(), y), want[y]) << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(Pictures, DeinterlaceTest, ::testing::ValuesIn(DeinterlaceRows),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(PictureTest, DeinterlaceWorksOnEveryPlaneAndRefusesOthers)
{
    // A picture that changes linearly down the rows keeps its values away from the edges, in
    // planar, semi-planar and packed formats alike.
    for (AVPixelFormat fmt : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24, AV_PIX_FMT_NV12, AV_PIX_FMT_YUYV422}) {
        SCOPED_TRACE(AVUtilHlpr::av_get_pix_fmt_name(fmt));
        TFramePtr src = MakeFrame(fmt, 8, 8);
        FillPattern(src.get());
        TFramePtr dst = MakeFrame(fmt, 8, 8);
        ASSERT_TRUE(picture::DeinterlacePicture(dst.get(), src.get()));
        // Row 3 belongs to the second field and is rebuilt. Yet on column 5's ramp 13, 21, 29, 37,
        // 45 the filter gives (-13+84+58+148-45+4)>>3 = 29, the source value.
        EXPECT_EQ(At(dst.get(), 0, 5, 3), At(src.get(), 0, 5, 3));
        if (fmt == AV_PIX_FMT_YUV420P) {
            // Chroma row 2 is a first-field row, so it is kept as it is.
            EXPECT_EQ(At(dst.get(), 1, 2, 2), At(src.get(), 1, 2, 2));
        }
    }
    // Palette indices, bits below a byte, colour mosaics and floating point are no levels to filter.
    for (AVPixelFormat fmt : {AV_PIX_FMT_PAL8, AV_PIX_FMT_MONOBLACK, AV_PIX_FMT_RGB565LE, AV_PIX_FMT_BAYER_RGGB8,
                              AV_PIX_FMT_GRAYF32LE}) {
        // The frames are left unfilled, since only the refusal is checked.
        TFramePtr a = MakeFrame(fmt, 8, 8), b = MakeFrame(fmt, 8, 8);
        EXPECT_FALSE(picture::DeinterlacePicture(b.get(), a.get())) << AVUtilHlpr::av_get_pix_fmt_name(fmt);
    }
}

// The source is 8x6 and the target 6x4, so the target receives the source's top-left 6x4 area. A
// target of another format is refused.
TEST_F(PictureTest, CopyTakesTheSharedArea)
{
    TFramePtr src = MakeFrame(AV_PIX_FMT_YUV422P, 8, 6);
    FillPattern(src.get());
    TFramePtr dst = MakeFrame(AV_PIX_FMT_YUV422P, 6, 4);
    ASSERT_TRUE(picture::CopyPicture(dst.get(), src.get()));
    for (int p = 0; p < 3; ++p) {
        const auto size = picture::PlaneSize(AV_PIX_FMT_YUV422P, 6, 4, p);
        for (int y = 0; y < size.Rows; ++y)
            for (int x = 0; x < size.Bytes; ++x)
                EXPECT_EQ(At(dst.get(), p, x, y), At(src.get(), p, x, y));
    }
    TFramePtr other = MakeFrame(AV_PIX_FMT_YUV420P, 6, 4);
    EXPECT_FALSE(picture::CopyPicture(other.get(), src.get()));
}

// ---- turning pictures upright ----

// The display matrices phones and cameras write (a, b, u, c, d, v, x, y, w).
constexpr int32_t One = 1 << 16, W1 = 1 << 30;

struct TMatrixRow {
    const char* Name;
    int32_t Matrix[9];
    bool Turnable;
    picture::TOrientation Orientation;
};

void PrintTo(const TMatrixRow& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

// Right angles and flips are recognised even when the 2x2 part is scaled by 2 or is off by a few
// units (turn90_rounded). A turn that is no right angle, an uneven scale, a perspective term or an
// all-zero part gives false.
const TMatrixRow MatrixRows[] = {
    {"upright", {One, 0, 0, 0, One, 0, 0, 0, W1}, true, {1, 0, 0, 1}},
    {"turn90", {0, One, 0, -One, 0, 0, 720 * One, 0, W1}, true, {0, 1, -1, 0}},
    {"turn180", {-One, 0, 0, 0, -One, 0, 1280 * One, 720 * One, W1}, true, {-1, 0, 0, -1}},
    {"turn270", {0, -One, 0, One, 0, 0, 0, 1280 * One, W1}, true, {0, -1, 1, 0}},
    {"mirror", {-One, 0, 0, 0, One, 0, 1280 * One, 0, W1}, true, {-1, 0, 0, 1}},
    {"upside_down_mirror", {One, 0, 0, 0, -One, 0, 0, 720 * One, W1}, true, {1, 0, 0, -1}},
    {"transposed", {0, One, 0, One, 0, 0, 0, 0, W1}, true, {0, 1, 1, 0}},
    {"turn90_doubled", {0, 2 * One, 0, -2 * One, 0, 0, 0, 0, W1}, true, {0, 1, -1, 0}},
    {"turn90_rounded", {3, One, 0, -One, -2, 0, 0, 0, W1}, true, {0, 1, -1, 0}},
    {"turn30", {56756, 32768, 0, -32768, 56756, 0, 0, 0, W1}, false, {}},
    {"stretched", {2 * One, 0, 0, 0, One, 0, 0, 0, W1}, false, {}},
    {"perspective", {One, 0, W1 / 4, 0, One, 0, 0, 0, W1}, false, {}},
    {"singular", {0, 0, 0, 0, 0, 0, 0, 0, W1}, false, {}},
};

class MatrixTest : public PictureTest, public ::testing::WithParamInterface<TMatrixRow> {};

// Only turnable matrices have their orientation compared; for the others only the false result is
// checked.
TEST_P(MatrixTest, RightAnglesAndFlipsAreTurnsTheRestIsLeftAlone)
{
    const TMatrixRow& row = GetParam();
    picture::TOrientation o;
    ASSERT_EQ(picture::OrientationOfMatrix(row.Matrix, o), row.Turnable);
    if (!row.Turnable)
        return;
    EXPECT_EQ(o.XFromX, row.Orientation.XFromX);
    EXPECT_EQ(o.XFromY, row.Orientation.XFromY);
    EXPECT_EQ(o.YFromX, row.Orientation.YFromX);
    EXPECT_EQ(o.YFromY, row.Orientation.YFromY);
}

INSTANTIATE_TEST_SUITE_P(Pictures, MatrixTest, ::testing::ValuesIn(MatrixRows),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Where the coded picture's corners show: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
struct TTurnRow {
    const char* Name;
    picture::TOrientation Orientation;
    int Corners[4];  // the displayed corner of each coded one
};

void PrintTo(const TTurnRow& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

// In turn90 the coded top left shows at top right, top right at bottom right, bottom left at top
// left, and bottom right at bottom left.
const TTurnRow TurnRows[] = {
    {"turn90", {0, 1, -1, 0}, {1, 3, 0, 2}},    {"turn180", {-1, 0, 0, -1}, {3, 2, 1, 0}},
    {"turn270", {0, -1, 1, 0}, {2, 0, 3, 1}},   {"mirror", {-1, 0, 0, 1}, {1, 0, 3, 2}},
    {"transposed", {0, 1, 1, 0}, {0, 2, 1, 3}},
};

// Formats that reach the turn: odd sizes, chroma halved one way, elements of 2 and 3 bytes, pairs.
const AVPixelFormat TurnFormats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P,     AV_PIX_FMT_YUV444P,
                                     AV_PIX_FMT_NV12,    AV_PIX_FMT_RGB24,       AV_PIX_FMT_YUV420P10LE,
                                     AV_PIX_FMT_GRAY8,   AV_PIX_FMT_BGRA,        AV_PIX_FMT_YUVA420P,
                                     AV_PIX_FMT_RGB48LE, AV_PIX_FMT_RGBA64LE,    AV_PIX_FMT_YUV444P12LE};

class TurnTest : public PictureTest, public ::testing::WithParamInterface<TTurnRow> {
protected:
    // Every byte of every element tells its plane, row, column and place in the element apart.
    static uint8_t Mark(int APlane, int ARow, int AColumn, int AByte)
    {
        // Example: plane 1, row 2, column 3, byte 1 gives 97 + 62 + 21 + 3 = 183. Marks wrap
        // modulo 256, so elements far apart can share a value.
        return static_cast<uint8_t>(APlane * 97 + ARow * 31 + AColumn * 7 + AByte * 3);
    }
};

// Sizes below one block, of whole blocks with edges left over, and of several tiles.
const std::pair<int, int> TurnSizes[] = {{7, 5}, {37, 21}, {130, 70}};

// For every format and size, the source is marked and turned into the format and size the turn
// asks for. The four corners are then checked against TurnRows, and every element against the
// orientation.
TEST_P(TurnTest, EveryPlaneTurnsLikeThePicture)
{
    const TTurnRow& row = GetParam();
    const picture::TOrientation& o = row.Orientation;
    for (AVPixelFormat fmt : TurnFormats) {
        for (const auto& [width, height] : TurnSizes) {
            SCOPED_TRACE(std::string(AVUtilHlpr::av_get_pix_fmt_name(fmt)) + " " + std::to_string(width) + "x" +
                         std::to_string(height));
            TFramePtr src = MakeFrame(fmt, width, height);
            const AVPixFmtDescriptor* desc = AVUtilHlpr::av_pix_fmt_desc_get(fmt);
            // The plane count comes from the highest plane index among the components.
            // elementBytes takes the step of the first component on a plane: 2 for NV12's
            // interleaved chroma, 3 for RGB24.
            int planes = 0;
            for (int c = 0; c < desc->nb_components; ++c)
                planes = std::max(planes, desc->comp[c].plane + 1);
            const auto elementBytes = [&](int APlane) {
                for (int c = 0; c < desc->nb_components; ++c)
                    if (desc->comp[c].plane == APlane)
                        return desc->comp[c].step;
                return 0;
            };
            for (int p = 0; p < planes; ++p) {
                const auto size = picture::PlaneSize(fmt, width, height, p);
                for (int y = 0; y < size.Rows; ++y)
                    for (int x = 0; x < size.Bytes; ++x)
                        src->data[p][y * src->linesize[p] + x] = Mark(p, y, x / elementBytes(p), x % elementBytes(p));
            }
            const AVPixelFormat turned = picture::TurnedFormat(fmt, o);
            ASSERT_NE(turned, AV_PIX_FMT_NONE);
            int w = width, h = height;
            // DisplayedSize sets w and h in place to the shown size, which then sizes the target
            // frame.
            picture::DisplayedSize(o, w, h);
            TFramePtr dst = MakeFrame(turned, w, h);
            ASSERT_TRUE(picture::TurnPicture(dst.get(), src.get(), o));
            for (int p = 0; p < planes; ++p) {
                const int e = elementBytes(p);
                const auto from = picture::PlaneSize(fmt, width, height, p);
                const auto to = picture::PlaneSize(turned, w, h, p);
                const int columns = from.Bytes / e, rows = from.Rows, outColumns = to.Bytes / e, outRows = to.Rows;
                // A turn only moves elements, so both planes must hold the same number of them.
                ASSERT_EQ(outColumns * outRows, columns * rows) << "plane " << p;
                // The corners tell the orientation; every other element follows them.
                const int coded[4][2] = {{0, 0}, {columns - 1, 0}, {0, rows - 1}, {columns - 1, rows - 1}};
                const int shown[4][2] = {{0, 0}, {outColumns - 1, 0}, {0, outRows - 1}, {outColumns - 1, outRows - 1}};
                for (int corner = 0; corner < 4; ++corner) {
                    const int* at = shown[row.Corners[corner]];
                    for (int b = 0; b < e; ++b)
                        ASSERT_EQ(At(dst.get(), p, at[0] * e + b, at[1]), Mark(p, coded[corner][1], coded[corner][0], b))
                            << "plane " << p << " corner " << corner << " byte " << b;
                }
                int wrong = 0;
                for (int y = 0; y < outRows; ++y)
                    for (int x = 0; x < outColumns; ++x) {
                        // Maps a shown element back to its coded column and row; a negative
                        // coefficient counts from the far edge. For turn90 {0, 1, -1, 0}, cx = y
                        // and cy = -x, so shown (x, y) reads coded column y, row rows-1-x. The sum
                        // test covers x = 0, where cy is 0 but the row still counts from the
                        // bottom.
                        const int cx = o.XFromX * x + o.XFromY * y, cy = o.YFromX * x + o.YFromY * y;
                        const int column = cx < 0 || o.XFromX + o.XFromY < 0 ? columns - 1 + cx : cx;
                        const int codedRow = cy < 0 || o.YFromX + o.YFromY < 0 ? rows - 1 + cy : cy;
                        for (int b = 0; b < e; ++b)
                            wrong += At(dst.get(), p, x * e + b, y) != Mark(p, codedRow, column, b);
                    }
                EXPECT_EQ(wrong, 0) << "plane " << p;
            }
        }
    }
}

// A crop of the turned picture is the turn of the coded picture cropped by the coded bands.
TEST_P(TurnTest, CodedBandsCropWhatTheShownBandsCrop)
{
    // The bands are chosen in shown terms and mapped to coded terms by CodedBands. Cropping after
    // the turn and cropping before it must give the same bytes.
    const picture::TOrientation& o = GetParam().Orientation;
    const AVPixelFormat fmt = AV_PIX_FMT_YUV420P;
    const int width = 40, height = 24;
    TFramePtr src = MakeFrame(fmt, width, height);
    FillPattern(src.get());
    int w = width, h = height;
    picture::DisplayedSize(o, w, h);
    // Even bands keep the 4:2:0 chroma samples whole on both sides.
    const picture::TBands shownBands{2, 4, 6, 8};
    TFramePtr whole = MakeFrame(fmt, w, h);
    ASSERT_TRUE(picture::TurnPicture(whole.get(), src.get(), o));
    ASSERT_TRUE(picture::CropPicture(whole.get(), shownBands.Top, shownBands.Left, shownBands.Bottom, shownBands.Right));
    const picture::TBands coded = picture::CodedBands(o, shownBands);
    TFramePtr view = NewFrame();
    // The view shares src's buffers, so cropping it moves only its own pointers and src stays
    // whole.
    ASSERT_EQ(AVUtilHlpr::av_frame_ref(view.get(), src.get()), 0);
    ASSERT_TRUE(picture::CropPicture(view.get(), coded.Top, coded.Left, coded.Bottom, coded.Right));
    TFramePtr part = MakeFrame(fmt, whole->width, whole->height);
    ASSERT_TRUE(picture::TurnPicture(part.get(), view.get(), o));
    for (int p = 0; p < 3; ++p) {
        const auto size = picture::PlaneSize(fmt, whole->width, whole->height, p);
        for (int y = 0; y < size.Rows; ++y)
            for (int x = 0; x < size.Bytes; ++x)
                ASSERT_EQ(At(part.get(), p, x, y), At(whole.get(), p, x, y)) << "plane " << p << " " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, TurnTest, ::testing::ValuesIn(TurnRows),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A quarter turn makes 4:2:2's halved chroma columns into halved rows, hence 440; a half turn
// keeps 422. For PAL8 the palette in plane 1, AVPALETTE_SIZE bytes, must come out equal to the
// source's.
TEST_F(PictureTest, TurnKeepsThePaletteAndAQuarterTurnMakes422Into440)
{
    const picture::TOrientation quarter{0, 1, -1, 0}, half{-1, 0, 0, -1};
    EXPECT_EQ(picture::TurnedFormat(AV_PIX_FMT_YUV422P, quarter), AV_PIX_FMT_YUV440P);
    EXPECT_EQ(picture::TurnedFormat(AV_PIX_FMT_YUV422P10LE, quarter), AV_PIX_FMT_YUV440P10LE);
    EXPECT_EQ(picture::TurnedFormat(AV_PIX_FMT_YUV422P, half), AV_PIX_FMT_YUV422P);
    TFramePtr src = MakeFrame(AV_PIX_FMT_PAL8, 4, 2);
    for (int i = 0; i < AVPALETTE_SIZE; ++i)
        src->data[1][i] = static_cast<uint8_t>(i * 5);
    TFramePtr dst = MakeFrame(AV_PIX_FMT_PAL8, 2, 4);
    ASSERT_TRUE(picture::TurnPicture(dst.get(), src.get(), quarter));
    EXPECT_TRUE(std::equal(dst->data[1], dst->data[1] + AVPALETTE_SIZE, src->data[1]));
}

// For these formats TurnedFormat gives NONE for some turns. WorkingFormat names the format to
// convert to first, and that format must turn by a quarter. UprightFormat must have an answer for
// each.
TEST_F(PictureTest, FormatsTheTurnCannotTakeAreConvertedFirst)
{
    const picture::TOrientation quarter{0, 1, -1, 0}, half{-1, 0, 0, -1};
    struct {
        AVPixelFormat Format;
        AVPixelFormat Quarter;  // TurnedFormat for a quarter turn
        AVPixelFormat Half;
        AVPixelFormat Via;  // WorkingFormat
    } rows[] = {
        {AV_PIX_FMT_YUYV422, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE, AV_PIX_FMT_YUV444P},
        {AV_PIX_FMT_YUV411P, AV_PIX_FMT_NONE, AV_PIX_FMT_YUV411P, AV_PIX_FMT_YUV444P},
        {AV_PIX_FMT_YUV422P16LE, AV_PIX_FMT_NONE, AV_PIX_FMT_YUV422P16LE, AV_PIX_FMT_YUV444P16},
        {AV_PIX_FMT_BAYER_RGGB8, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE, AV_PIX_FMT_RGB24},
        {AV_PIX_FMT_MONOBLACK, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE, AV_PIX_FMT_YUV444P},
        {AV_PIX_FMT_YUVA422P, AV_PIX_FMT_NONE, AV_PIX_FMT_YUVA422P, AV_PIX_FMT_YUVA444P},
        // Deep RGB keeps its depth.
        {AV_PIX_FMT_X2RGB10LE, AV_PIX_FMT_X2RGB10LE, AV_PIX_FMT_X2RGB10LE, AV_PIX_FMT_RGB48},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(AVUtilHlpr::av_get_pix_fmt_name(r.Format));
        EXPECT_EQ(picture::TurnedFormat(r.Format, quarter), r.Quarter);
        EXPECT_EQ(picture::TurnedFormat(r.Format, half), r.Half);
        EXPECT_EQ(picture::WorkingFormat(r.Format), r.Via);
        EXPECT_NE(picture::TurnedFormat(picture::WorkingFormat(r.Format), quarter), AV_PIX_FMT_NONE);
        EXPECT_NE(picture::UprightFormat(r.Format, quarter), AV_PIX_FMT_NONE);
    }
}

// Three targets are refused: one not sized for the quarter turn, one of the right size in another
// format, and packed YUYV422 even with the turned size.
TEST_F(PictureTest, TurnRefusesATargetOfAnotherSizeOrFormat)
{
    const picture::TOrientation quarter{0, 1, -1, 0};
    TFramePtr src = MakeFrame(AV_PIX_FMT_YUV420P, 8, 4);
    TFramePtr unturned = MakeFrame(AV_PIX_FMT_YUV420P, 8, 4);
    TFramePtr otherFormat = MakeFrame(AV_PIX_FMT_YUV444P, 4, 8);
    EXPECT_FALSE(picture::TurnPicture(unturned.get(), src.get(), quarter));
    EXPECT_FALSE(picture::TurnPicture(otherFormat.get(), src.get(), quarter));
    TFramePtr packed = MakeFrame(AV_PIX_FMT_YUYV422, 8, 4), packedOut = MakeFrame(AV_PIX_FMT_YUYV422, 4, 8);
    EXPECT_FALSE(picture::TurnPicture(packedOut.get(), packed.get(), quarter));
}

}  // namespace
