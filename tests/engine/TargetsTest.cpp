// Every output target of the converter program, with the settings the program gives it, encodes
// a 320x240 25 fps clip with a stereo 44.1 kHz tone into a file that ffprobe reads as expected.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/engine/RunFixtures.h"

namespace {

struct TTarget {
    const char* Name;
    const char* Suffix;
    std::function<void(TOutputOptions&)> Settings;  // the program's fixed and page settings
    const char* Format;                             // ffprobe's format_name
    const char* Video;                              // "codec WxH"
    const char* Audio;                              // "codec channels rate"
};

// Test names and messages show the row by its name.
void PrintTo(const TTarget& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

// One value as ffprobe reads it: AEntry of the first stream of kind AStream ("" for the format).
std::string Probe(const std::string& APath, const std::string& AStream, const std::string& AEntry)
{
    std::string out = testmedia::FFprobe(
        (AStream.empty() ? "" : "-select_streams " + AStream + " ") + "-show_entries " + AEntry + " -of default=nw=1:nk=1",
        APath);
    const auto eol = out.find_first_of("\r\n");
    return eol == std::string::npos ? out : out.substr(0, eol);
}

// The AVI, VCD, SVCD and DVD pages at their defaults: mono, 22050 Hz, 128 kbit/s.
void PageDefaults(TOutputOptions& AOptions)
{
    AOptions.AudioChannels = 1;
    AOptions.AudioSampleRate = 22050;
    AOptions.AudioBitrate = 128000;
}

const TTarget Targets[] = {
    {"avi", ".avi", PageDefaults, "avi", "mpeg4 320x240", "mp3 1 22050"},
    {"mp4", ".mp4", nullptr, "mov,mp4,m4a,3gp,3g2,mj2", "h264 320x240", "aac 2 44100"},
    {"mov", ".mov", nullptr, "mov,mp4,m4a,3gp,3g2,mj2", "h264 320x240", "aac 2 44100"},
    {"wmv", ".wmv",
     [](TOutputOptions& o) {
         o.VideoCodec = "wmv2";
         o.AudioCodec = "wmav2";
     },
     "asf", "wmv2 320x240", "wmav2 2 44100"},
    {"rm10", ".rm", [](TOutputOptions& o) { o.VideoCodec = "rv10"; }, "rm", "rv10 320x240", "ac3 2 44100"},
    {"swf", ".swf", nullptr, "swf", "flv1 320x240", "mp3 2 44100"},
    {"3gp", ".3gp",
     [](TOutputOptions& o) {
         o.AudioChannels = 1;
         o.AudioSampleRate = 8000;
         o.AudioBitrate = 7400;
         o.FrameSize = "128x96";
         o.AudioCodec = "aac";  // the 3GP muxer's own default (AMR-NB) has no encoder here
     },
     "mov,mp4,m4a,3gp,3g2,mj2", "h263 128x96", "aac 1 8000"},
    {"mpeg", ".mpeg", nullptr, "mpeg", "mpeg1video 320x240", "mp2 2 44100"},
    {"dvd", "_dvd_auto.mpg",
     [](TOutputOptions& o) {
         PageDefaults(o);
         o.Target = 3;
     },
     "mpeg", "mpeg2video 720x576", "ac3 2 48000"},
    {"vcd", "_vcd_auto.mpg",
     [](TOutputOptions& o) {
         PageDefaults(o);
         o.Target = 1;
     },
     "mpeg", "mpeg1video 352x288", "mp2 2 44100"},
    {"svcd", "_svcd_auto.mpg",
     [](TOutputOptions& o) {
         PageDefaults(o);
         o.Target = 2;
     },
     "mpeg", "mpeg2video 480x576", "mp2 2 44100"},
};

class TargetsTest : public ::testing::TestWithParam<TTarget> {
protected:
    static void SetUpTestSuite()
    {
        if (!testmedia::HaveFFmpegTools())
            return;
        Dir = new testmedia::TTempDir();
        Input = Dir->File("clip.mkv");
        ASSERT_TRUE(testmedia::MakeClip(Input, 2.0, "320x240:rate=25", "44100:2", "-c:v libx264 -c:a flac"));
    }
    static void TearDownTestSuite()
    {
        delete Dir;
        Dir = nullptr;
    }
    static testmedia::TTempDir* Dir;
    static std::string Input;
};

testmedia::TTempDir* TargetsTest::Dir = nullptr;
std::string TargetsTest::Input;

TEST_P(TargetsTest, EncodesWhatTheTargetNames)
{
    RUNTEST_REQUIRE_MEDIA();
    const TTarget& t = GetParam();
    const std::string out = Dir->File(std::string("clip(new)") + t.Suffix);

    runtest::TRunner runner;
    const int index = runner.Converter.AddInputFile(Input, nullptr);
    ASSERT_GE(index, 0) << runner.Converter.LastErrMsg;
    TOutputOptions opts;
    InitOutputOptions(opts);
    opts.Timestamp = 0;
    if (t.Settings)
        t.Settings(opts);
    ASSERT_TRUE(runner.Converter.SetOutputFile(index, out, &opts)) << runner.Converter.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(1));
    EXPECT_TRUE(runner.FinishedOf(index)) << runner.AllLogs();

    EXPECT_EQ(Probe(out, "", "format=format_name"), t.Format);
    EXPECT_EQ(Probe(out, "v", "stream=codec_name") + " " + Probe(out, "v", "stream=width") + "x" +
                  Probe(out, "v", "stream=height"),
              t.Video);
    EXPECT_EQ(Probe(out, "a", "stream=codec_name") + " " + Probe(out, "a", "stream=channels") + " " +
                  Probe(out, "a", "stream=sample_rate"),
              t.Audio);
    double duration = testmedia::ProbeDuration(out);
    // SWF records no duration (ffmpeg's own SWF files neither): its pictures at 25 per second tell it.
    if (duration < 0)
        duration = runtest::FrameCount(out, "v:0") / 25.0;
    EXPECT_NEAR(duration, 2.0, 0.1) << t.Name;
}

INSTANTIATE_TEST_SUITE_P(ConverterTargets, TargetsTest, ::testing::ValuesIn(Targets),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
