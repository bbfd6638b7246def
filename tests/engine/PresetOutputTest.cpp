// Option errors through AddInputFile and SetOutputFile, and target presets on real outputs.
#include <gtest/gtest.h>

#include "tests/engine/RunFixtures.h"

namespace {

// The first line of ffprobe's csv for one stream, without the empty fields it may append.
std::string ProbeStream(const std::string& AStream, const std::string& AEntries, const std::string& APath)
{
    std::string out = testmedia::FFprobe("-select_streams " + AStream + " -show_entries stream=" + AEntries +
                                             " -of csv=p=0",
                                         APath);
    // Only the first line is kept; with no newline, find returns npos and substr keeps the whole
    // string.
    out = out.substr(0, out.find('\n'));
    // Trailing commas and carriage returns are stripped in one loop, so "mp2,44100,,\r" becomes
    // "mp2,44100" and callers can compare whole value lists.
    while (!out.empty() && (out.back() == ',' || out.back() == '\r'))
        out.pop_back();
    return out;
}

struct TPresetClip : testmedia::TClipMedia {
    // The 25 fps video rate is what the target tests rely on to detect PAL, and the clip has both
    // a video and an audio stream.
    TPresetClip() : TClipMedia("in.avi", 1.0, "320x240:rate=25", "44100:2") {}
};

// Input() returns the clip path from Media(), and Dir gives each test a temporary directory for
// its outputs.
class OptionsThroughTheConverter : public testlibs::TMediaFixture<TPresetClip> {
protected:
    static const std::string& Input() { return Media().Clip; }
    testmedia::TTempDir Dir;
};

TEST_F(OptionsThroughTheConverter, AnInputRecordsErrorFreesTheJob)
{
    runtest::TRunner runner;
    // Each case pairs input options with the exact text expected in LastErrMsg.
    const std::pair<TInputOptions, std::string> cases[] = {
        {{"", "", "threads=2"}, "TODO: option - threads"},
        {{"", "nosuchdemuxer", ""}, "Unknown input format: nosuchdemuxer"},
        {{"", "", "r=25\nfs=abc"}, "'abc' is not a valid integer value"},
        {{"", "", "t=soon"}, "Invalid duration specification for t: soon"},
    };
    // The structured binding copies each element out of the const array, so a non-const address
    // can be passed to AddInputFile.
    for (auto [options, error] : cases) {
        EXPECT_EQ(runner.Converter.AddInputFile(Input(), &options), -1);
        EXPECT_EQ(runner.Converter.LastErrMsg, error);
        // A failed add keeps no input, so the count stays zero after every case.
        EXPECT_EQ(runner.Converter.InputFileCount(), 0);
    }
    // After four failures, the same runner still accepts a valid record, even though its name
    // field differs from the path actually passed.
    TInputOptions good{"ignored-name.avi", "avi", "L=1\nvcodec=copy"};
    EXPECT_EQ(runner.Converter.AddInputFile(Input(), &good), 0) << runner.Converter.LastErrMsg;
}

TEST_F(OptionsThroughTheConverter, AnOutputRecordsErrorKeepsTheJob)
{
    runtest::TRunner runner;
    const int index = runner.Converter.AddInputFile(Input(), nullptr);
    ASSERT_EQ(index, 0) << runner.Converter.LastErrMsg;
    const std::string output = Dir.File("out.mpg");
    struct TCase {
        std::string Lines;
        std::string FrameSize;
        std::string Error;
    };
    const TCase cases[] = {
        {"threads=2", "", "TODO: option - threads"},
        {"", "321x240", "Frame size must be a multiple of 2"},
        {"s=abc", "", "Incorrect frame size"},
        {"aspect=4:0", "", "Incorrect aspect ratio specification."},
        {"target=dvdx", "", "Unknown target type"},
        {"qscale=x", "", "'x' is not a valid floating point value"},
    };
    for (const TCase& c : cases) {
        TOutputOptions options;
        // Each case starts from default output options and sets only the extra lines and the frame
        // size.
        InitOutputOptions(options);
        options.ExtOptions = c.Lines;
        options.FrameSize = c.FrameSize;
        EXPECT_FALSE(runner.Converter.SetOutputFile(index, output, &options));
        EXPECT_EQ(runner.Converter.LastErrMsg, c.Error);
        EXPECT_EQ(runner.Converter.InputFileCount(), 1);
        // Every error is raised before the output file is created.
        EXPECT_FALSE(std::filesystem::exists(output));  // nothing was opened
    }
    // None of the six failures attached an output to the input.
    EXPECT_EQ(runner.Converter.FFmpegHlprs(index)->OutputFileCount, 0);
}

// "target=dvd" on a 25 fps input: PAL detected and announced; an MPEG-2 program stream.
TEST_F(OptionsThroughTheConverter, DvdTargetOnARealOutput)
{
    runtest::TRunner runner;
    const std::string output = Dir.File("out.vob");
    // The PAL message is checked before RunAll, so the target is resolved when the output is
    // added, not when it runs.
    ASSERT_GE(runner.Add(Input(), output, "target=dvd"), 0) << runner.LastErrMsg;
    EXPECT_TRUE(runner.HasLog("Assuming PAL for target.", llInfo)) << runner.AllLogs();
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_TRUE(runner.FinishedOf(0)) << runner.AllLogs();
    // The whole raw output is compared, so the trailing newline is part of the expected value.
    EXPECT_EQ(testmedia::FFprobe("-show_entries format=format_name -of csv=p=0", output), "mpeg\n");
    // 720x576 at 25/1 is the PAL DVD frame, different from the 320x240 source.
    EXPECT_EQ(ProbeStream("v:0", "codec_name,width,height,r_frame_rate", output), "mpeg2video,720,576,25/1");
    EXPECT_EQ(ProbeStream("a:0", "codec_name,sample_rate", output), "ac3,48000");
}

// The record's own target: norm 0 detects PAL from the input, vcd with its sizes and codecs.
TEST_F(OptionsThroughTheConverter, VcdTargetFromTheRecord)
{
    runtest::TRunner runner;
    const int index = runner.Converter.AddInputFile(Input(), nullptr);
    ASSERT_EQ(index, 0) << runner.Converter.LastErrMsg;
    TOutputOptions options;
    InitOutputOptions(options);
    // Here the numeric fields select the target instead of an extra option line.
    options.Target = 1;
    options.TargetNorm = 0;
    options.FallbackNorm = 2;
    const std::string output = Dir.File("out.mpg");
    ASSERT_TRUE(runner.Converter.SetOutputFile(index, output, &options)) << runner.Converter.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_TRUE(runner.FinishedOf(0)) << runner.AllLogs();
    // 352x288 is the PAL VCD frame; the audio keeps 44100 Hz and two channels.
    EXPECT_EQ(ProbeStream("v:0", "codec_name,width,height", output), "mpeg1video,352,288");
    EXPECT_EQ(ProbeStream("a:0", "codec_name,sample_rate,channels", output), "mp2,44100,2");
}

// svcd hands mpeg2video its private scan offset and the muxer its rate through the dictionaries.
TEST_F(OptionsThroughTheConverter, SvcdTargetWithPrivateOptions)
{
    runtest::TRunner runner;
    const std::string output = Dir.File("out.svcd.mpg");
    // The muxrate and crf lines are added after the target line, and the add still has to succeed.
    ASSERT_GE(runner.Add(Input(), output, "target=pal-svcd\nmuxrate=2000000\ncrf=23"), 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_TRUE(runner.FinishedOf(0)) << runner.AllLogs();
    // 480x576 is the PAL SVCD frame, and the audio is resampled to nothing other than 44100 Hz
    // mp2.
    EXPECT_EQ(ProbeStream("v:0", "codec_name,width,height", output), "mpeg2video,480,576");
    EXPECT_EQ(ProbeStream("a:0", "codec_name,sample_rate", output), "mp2,44100");
}

TEST_F(OptionsThroughTheConverter, AudioOnlyInputHasNoRateForAnAutomaticNorm)
{
    const std::string audio = Dir.File("in.wav");
    // An empty video spec gives a WAV file with only an audio stream.
    ASSERT_TRUE(testmedia::MakeClip(audio, 1.0, "", "44100:2"));
    runtest::TRunner runner;
    const int index = runner.Converter.AddInputFile(audio, nullptr);
    ASSERT_EQ(index, 0) << runner.Converter.LastErrMsg;
    TOutputOptions options;
    InitOutputOptions(options);
    // Target 3 is set with the default norm, which needs a frame rate from a video stream; the
    // audio-only input has none, so SetOutputFile fails.
    options.Target = 3;
    EXPECT_FALSE(runner.Converter.SetOutputFile(index, Dir.File("out.vob"), &options));
    EXPECT_EQ(runner.Converter.LastErrMsg, "frame_rate is invalid.");
}

}  // namespace
