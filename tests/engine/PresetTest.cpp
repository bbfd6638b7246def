// Target presets: norms given or detected, and what each preset sets.
#include <gtest/gtest.h>

#include "tests/engine/OptionFixtures.h"

namespace {

using Presets = optiontest::TOptionJob;

TEST_F(Presets, UnknownTargetsAfterTheNormStep)
{
    EXPECT_EQ(Apply("target=pal-dvdx"), "Unknown target type");
    Job->FrameRate = {25, 1};
    EXPECT_EQ(Apply("target=dvdx"), "Unknown target type");
    EXPECT_EQ(Apply("target=DVD"), "Unknown target type");
    EXPECT_EQ(InfoLines(), (std::vector<std::string>{"Assuming PAL for target.", "Assuming PAL for target."}));
    EXPECT_EQ(Job->FrameWidth, 0);  // nothing of a preset applied
}

TEST_F(Presets, AutomaticNormNeedsAFrameRate)
{
    EXPECT_EQ(Apply("target=dvd"), "frame_rate is invalid.");
    EXPECT_EQ(Job->ForcedOutputFormat, nullptr);
    EXPECT_EQ(Job->VideoCodecName, "");
}

TEST_F(Presets, NtscDvd)
{
    EXPECT_EQ(Apply("target= ntsc-dvd "), "");
    EXPECT_TRUE(InfoLines().empty());  // a given norm is not announced
    EXPECT_EQ(Job->VideoCodecName, "mpeg2video");
    EXPECT_EQ(Job->AudioCodecName, "ac3");
    EXPECT_STREQ(Job->ForcedOutputFormat->name, "dvd");
    EXPECT_EQ(Job->FrameWidth, 720);
    EXPECT_EQ(Job->FrameHeight, 480);
    EXPECT_EQ(Job->FrameRate.num, 30000);
    EXPECT_EQ(Job->FrameRate.den, 1001);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "g"), 18);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "b"), 6000000);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "maxrate"), 9000000);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "minrate"), 0);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "bufsize"), 1835008);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_AUDIO, "b"), 448000);
    EXPECT_EQ(FormatInt("packetsize"), 2048);
    EXPECT_EQ(Job->MuxerPrivateOpts.at("muxrate"), "10080000");
    EXPECT_EQ(Job->AudioSampleRate, 48000);
    EXPECT_EQ(Job->AudioChannels, 2);
    EXPECT_NEAR(Job->FrameAspectRatio, 16.0 / 9.0, 1e-4);
}

TEST_F(Presets, FilmVcd)
{
    Job->AudioChannels = 6;
    EXPECT_EQ(Apply("target=film-vcd"), "");
    EXPECT_EQ(Job->VideoCodecName, "mpeg1video");
    EXPECT_EQ(Job->AudioCodecName, "mp2");
    EXPECT_STREQ(Job->ForcedOutputFormat->name, "vcd");
    EXPECT_EQ(Job->FrameWidth, 352);
    EXPECT_EQ(Job->FrameHeight, 240);
    EXPECT_EQ(Job->FrameRate.num, 24000);
    EXPECT_EQ(Job->FrameRate.den, 1001);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "g"), 18);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "b"), 1150000);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "minrate"), 1150000);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "bufsize"), 327680);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_AUDIO, "b"), 224000);
    EXPECT_EQ(FormatInt("packetsize"), 2324);
    EXPECT_EQ(Job->MuxerPrivateOpts.at("muxrate"), "1411200");
    EXPECT_FLOAT_EQ(Job->MuxPreload, 0.44f);
    EXPECT_EQ(Job->AudioSampleRate, 44100);
    EXPECT_EQ(Job->AudioChannels, 2);
    EXPECT_NEAR(Job->FrameAspectRatio, 4.0 / 3.0, 1e-4);
}

TEST_F(Presets, PalSvcdKeepsSixChannelsAndMakesMonoStereo)
{
    Job->AudioChannels = 6;
    EXPECT_EQ(Apply("target=pal-svcd"), "");
    EXPECT_EQ(Job->FrameWidth, 480);
    EXPECT_EQ(Job->FrameHeight, 576);
    EXPECT_EQ(Job->FrameRate.num, 25);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "g"), 15);
    EXPECT_EQ(CodecInt(AVMEDIA_TYPE_VIDEO, "maxrate"), 2516000);
    EXPECT_EQ(Job->CodecPrivateOpts[AVMEDIA_TYPE_VIDEO].at("scan_offset"), "1");
    EXPECT_EQ(Job->AudioChannels, 6);
    Job->AudioChannels = 1;
    EXPECT_EQ(Apply("target=pal-svcd"), "");
    EXPECT_EQ(Job->AudioChannels, 2);
}

TEST_F(Presets, DvAndDv50)
{
    EXPECT_EQ(Apply("target=pal-dv50"), "");
    EXPECT_STREQ(Job->ForcedOutputFormat->name, "dv");
    EXPECT_EQ(Job->FrameWidth, 720);
    EXPECT_EQ(Job->FrameHeight, 576);
    EXPECT_EQ(Job->PixelFormat, AV_PIX_FMT_YUV422P);
    EXPECT_EQ(Job->FrameRate.num, 25);
    EXPECT_EQ(Job->AudioSampleRate, 48000);
    EXPECT_EQ(Job->AudioChannels, 2);
    EXPECT_EQ(Job->VideoCodecName, "");  // dv names no codec
    EXPECT_EQ(Apply("target=ntsc-dv"), "");
    EXPECT_EQ(Job->PixelFormat, AV_PIX_FMT_YUV411P);
    EXPECT_EQ(Job->FrameHeight, 480);
    EXPECT_EQ(Apply("target=pal-dv"), "");
    EXPECT_EQ(Job->PixelFormat, AV_PIX_FMT_YUV420P);
}

struct TNormCase {
    AVRational Rate;
    const char* Fallback;
    int Height;  // of a dvd
    const char* Notice;
};

// "Rate30000_1001_pal": the frame rate and the fallback norm.
void PrintTo(const TNormCase& ARow, std::ostream* AOut)
{
    *AOut << "Rate" << ARow.Rate.num << "_" << ARow.Rate.den << "_" << ARow.Fallback;
}

class PresetNorms : public optiontest::TOptionJob, public ::testing::WithParamInterface<TNormCase> {};

TEST_P(PresetNorms, DetectedFromTheRateOrTheFallback)
{
    const TNormCase& c = GetParam();
    Job->FrameRate = c.Rate;
    EXPECT_NO_THROW(Job->ApplyTargetPreset("dvd", "auto", c.Fallback));
    EXPECT_EQ(Job->FrameHeight, c.Height);
    EXPECT_EQ(InfoLines(), std::vector<std::string>{c.Notice});
}

INSTANTIATE_TEST_SUITE_P(
    Rates, PresetNorms,
    ::testing::Values(TNormCase{{25, 1}, "ntsc", 576, "Assuming PAL for target."},
                      TNormCase{{30000, 1001}, "pal", 480, "Assuming NTSC for target."},
                      TNormCase{{24000, 1001}, "pal", 480, "Assuming NTSC for target."},  // film reads as NTSC
                      TNormCase{{15, 1}, "ntsc", 480, "Assuming NTSC for target."},
                      TNormCase{{15, 1}, "pal", 576, "Assuming PAL for target."},
                      TNormCase{{15, 1}, "film", 480, "Assuming NTSC for target."},
                      TNormCase{{0, 1}, "xyz", 576, "Assuming PAL for target."},
                      TNormCase{{INT32_MAX, 1}, "ntsc", 480, "Assuming NTSC for target."}),
    [](const auto& AInfo) { return ::testing::PrintToString(AInfo.param); });

TEST_F(Presets, NoticeNeedsAVerbosity)
{
    Job->FrameRate = {25, 1};
    Job->Verbosity = 0;
    EXPECT_EQ(Apply("target=dvd"), "");
    EXPECT_TRUE(InfoLines().empty());
    EXPECT_EQ(Job->FrameHeight, 576);
}

TEST_F(Presets, AnAspectAlreadySetIsKept)
{
    Job->FrameAspectRatio = 1.25f;
    EXPECT_EQ(Apply("target=pal-dvd"), "");
    EXPECT_FLOAT_EQ(Job->FrameAspectRatio, 1.25f);
}

TEST_F(Presets, RecordTargetWithNormAndFallback)
{
    TOutputOptions o;
    o.Target = 3;
    o.TargetNorm = 7;  // auto
    Job->FrameRate = {15, 1};
    ApplyTarget(*Job, o);
    EXPECT_EQ(Job->FrameHeight, 576);  // FallbackNorm 1: PAL
    EXPECT_STREQ(Job->ForcedOutputFormat->name, "dvd");

    TFFmpegHlpr ntsc(Lock);
    ntsc.Reset();
    ntsc.FrameRate = {15, 1};
    o.Target = 1;
    o.FallbackNorm = 0;
    ApplyTarget(ntsc, o);
    EXPECT_EQ(ntsc.FrameHeight, 240);
    EXPECT_STREQ(ntsc.ForcedOutputFormat->name, "vcd");

    TFFmpegHlpr given(Lock);
    given.Reset();
    o.Target = 2;
    o.TargetNorm = 2;  // ntsc: no rate needed
    ApplyTarget(given, o);
    EXPECT_EQ(given.FrameHeight, 480);
    EXPECT_STREQ(given.ForcedOutputFormat->name, "svcd");

    TFFmpegHlpr none(Lock);
    none.Reset();
    o.Target = 4;
    ApplyTarget(none, o);
    EXPECT_EQ(none.ForcedOutputFormat, nullptr);
    o.Target = 3;
    o.TargetNorm = 0;
    EXPECT_THROW(ApplyTarget(none, o), FFMpegException);  // auto without a rate
}

}  // namespace
