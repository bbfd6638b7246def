// Every output target of the converter program, with the settings the program gives it, encodes
// a 320x240 25 fps clip with a stereo 44.1 kHz tone into a file that ffprobe reads as expected,
// and converts the files people have (HD with 5.1, 48 kHz, NTSC rates, odd sizes) with sound and
// picture the whole length.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "tests/engine/RunFixtures.h"
#include "tests/engine/Targets.h"

namespace {

// One value as ffprobe reads it: AEntry of the first stream of kind AStream ("" for the format).
std::string Probe(const std::string& APath, const std::string& AStream, const std::string& AEntry)
{
    std::string out = testmedia::FFprobe(
        (AStream.empty() ? "" : "-select_streams " + AStream + " ") + "-show_entries " + AEntry + " -of default=nw=1:nk=1",
        APath);
    const auto eol = out.find_first_of("\r\n");
    return eol == std::string::npos ? out : out.substr(0, eol);
}

using targets::TTarget;
using targets::Targets;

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

    const testmedia::TProbeView view =
        testmedia::ProbeView(out, "codec_type,codec_name,width,height,channels,sample_rate", "format_name,duration");
    EXPECT_EQ(view.OfFormat("format_name"), t.Format);
    EXPECT_EQ(view.Stream("video", "codec_name") + " " + view.Stream("video", "width") + "x" +
                  view.Stream("video", "height"),
              t.Video);
    EXPECT_EQ(view.Stream("audio", "codec_name") + " " + view.Stream("audio", "channels") + " " +
                  view.Stream("audio", "sample_rate"),
              t.Audio);
    double duration = testmedia::TProbeView::Number(view.OfFormat("duration"));
    // SWF records no duration (ffmpeg's own SWF files neither): its pictures at 25 per second tell it.
    if (duration < 0)
        duration = runtest::FrameCount(out, "v:0") / 25.0;
    EXPECT_NEAR(duration, 2.0, 0.1) << t.Name;
}

INSTANTIATE_TEST_SUITE_P(ConverterTargets, TargetsTest, ::testing::ValuesIn(Targets),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The files people have: camera and broadcast HD with 5.1 AC-3, 720p phone clips with 48 kHz AAC,
// NTSC downloads with MP3, and an odd size (a cropped screen capture, 4:4:4).
struct TUserClip {
    const char* Name;
    const char* File;
    double Seconds;
    const char* Video;
    const char* Audio;
    const char* Codecs;
};

void PrintTo(const TUserClip& AClip, std::ostream* AOut) { *AOut << AClip.Name; }

const TUserClip UserClips[] = {
    {"hd51", "hd51.mkv", 1.0, "1920x1080:rate=25", "48000:6",
     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a ac3 -b:a 384k"},
    {"hd720", "hd720.mp4", 2.0, "1280x720:rate=30", "48000:2", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac"},
    {"ntsc360", "ntsc360.mp4", 2.0, "640x360:rate=30000/1001", "44100:2",
     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a libmp3lame"},
    {"odd", "odd.mkv", 2.0, "321x241:rate=25", "48000:2", "-c:v libx264 -preset ultrafast -pix_fmt yuv444p -c:a pcm_s16le"},
};

// Clips for particular cases, by their ffmpeg arguments.
struct TOtherClip {
    const char* File;
    const char* Args;
};

const TOtherClip OtherClips[] = {
    // A dim camera clip: every picture full of sensor noise, so that pictures come out large.
    {"noisy720.mp4",
     "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=1,noise=alls=30:allf=t "
     "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 "
     "-c:v libx264 -preset ultrafast -crf 18 -pix_fmt yuv420p -c:a aac"},
    // An old download: small, mono, 22,050 Hz.
    {"old22k.avi",
     "-f lavfi -i testsrc=size=320x240:rate=25:duration=1 -f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 "
     "-c:v mpeg4 -c:a libmp3lame"},
    // A busy DVD file of ffmpeg's own, whose encoder told its muxer its buffer and rate.
    {"ffmpeg_dvd.mpg",
     "-f lavfi -i testsrc2=size=720x576:rate=25:duration=2,noise=alls=30:allf=t "
     "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -threads 1 -target pal-dvd -b:v 8000k"},
};

// The first video stream's frame rate ("30000/1001" and the like).
double FrameRate(const std::string& APath)
{
    const std::string rate = Probe(APath, "v", "stream=r_frame_rate");
    const auto slash = rate.find('/');
    const double num = std::stod(rate.substr(0, slash));
    return slash == std::string::npos ? num : num / std::stod(rate.substr(slash + 1));
}

// The first word of a "codec ..." text.
std::string CodecOf(const char* AText)
{
    const std::string text = AText;
    return text.substr(0, text.find(' '));
}

// The clips are made once for the whole program, the first time a test asks for them.
class UserMediaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!testmedia::HaveFFmpegTools() || Dir)
            return;
        Dir = new testmedia::TTempDir();
        static const std::unique_ptr<testmedia::TTempDir> owner(Dir);
    }

    // The clip AFile, made the first time a test of this program asks for it.
    static std::string Clip(const std::string& AFile)
    {
        const std::string path = Dir->File(AFile);
        if (std::filesystem::exists(path))
            return path;
        for (const TUserClip& c : UserClips) {
            if (AFile == c.File) {
                EXPECT_TRUE(testmedia::MakeClip(path, c.Seconds, c.Video, c.Audio, c.Codecs)) << AFile;
            }
        }
        for (const TOtherClip& c : OtherClips) {
            if (AFile == c.File) {
                EXPECT_TRUE(testmedia::MakeMedia(path, c.Args)) << AFile;
            }
        }
        return path;
    }

    // Converts AClip for ATarget at the program's settings, with option lines AOptions; the output's
    // name, "" on a failure.
    static std::string Convert(const TTarget& ATarget, const TUserClip& AClip, runtest::TRunner& ARunner,
                               const std::string& AOptions = "")
    {
        return Convert(ATarget, AClip.Name, AClip.File, ARunner, AOptions);
    }
    static std::string Convert(const TTarget& ATarget, const std::string& AName, const std::string& AFile,
                               runtest::TRunner& ARunner, const std::string& AOptions = "")
    {
        const std::string out = Dir->File(AName + "_" + ATarget.Name + "(new)" + ATarget.Suffix);
        const int index = ARunner.Converter.AddInputFile(Clip(AFile), nullptr);
        EXPECT_GE(index, 0) << ARunner.Converter.LastErrMsg;
        if (index < 0)
            return "";
        TOutputOptions opts;
        InitOutputOptions(opts);
        opts.Timestamp = 0;
        if (ATarget.Settings)
            ATarget.Settings(opts);
        opts.ExtOptions = AOptions;
        const bool set = ARunner.Converter.SetOutputFile(index, out, &opts);
        EXPECT_TRUE(set) << ARunner.Converter.LastErrMsg;
        if (!set)
            return "";
        EXPECT_TRUE(ARunner.RunAll(1, std::chrono::seconds(180)));
        return ARunner.FinishedOf(index) ? out : "";
    }

    static const TTarget& TargetNamed(const std::string& AName)
    {
        for (const TTarget& t : Targets)
            if (AName == t.Name)
                return t;
        throw std::out_of_range(AName);
    }

    static testmedia::TTempDir* Dir;
};

testmedia::TTempDir* UserMediaTest::Dir = nullptr;

class UserFilesTest : public UserMediaTest, public ::testing::WithParamInterface<std::tuple<TTarget, TUserClip>> {};

TEST_P(UserFilesTest, ConvertsWithSoundAndPictureTheWholeLength)
{
    RUNTEST_REQUIRE_MEDIA();
    const auto& [target, clip] = GetParam();
    runtest::TRunner runner;
    const std::string out = Convert(target, clip, runner);
    ASSERT_FALSE(out.empty()) << runner.AllLogs();

    const testmedia::TProbeView view =
        testmedia::ProbeView(out, "codec_type,codec_name,nb_read_packets,nb_read_frames", "duration", true);
    EXPECT_EQ(view.Stream("video", "codec_name"), CodecOf(target.Video));
    EXPECT_EQ(view.Stream("audio", "codec_name"), CodecOf(target.Audio));
    EXPECT_GT(testmedia::TProbeView::Number(view.Stream("audio", "nb_read_packets")), 0);
    const int frames = static_cast<int>(testmedia::TProbeView::Number(view.Stream("video", "nb_read_frames")));
    EXPECT_GT(frames, 0);
    double duration = testmedia::TProbeView::Number(view.OfFormat("duration"));
    if (duration < 0)  // SWF records none: its pictures tell it
        duration = frames / FrameRate(out);
    EXPECT_NEAR(duration, testmedia::ProbeDuration(Clip(clip.File)), 0.25);
}

INSTANTIATE_TEST_SUITE_P(ConverterTargets, UserFilesTest,
                         ::testing::Combine(::testing::ValuesIn(Targets), ::testing::ValuesIn(UserClips)),
                         [](const auto& AInfo) {
                             return std::string(std::get<0>(AInfo.param).Name) + "_" + std::get<1>(AInfo.param).Name;
                         });

// Values from the record or the input that the encoder or muxer does not take: the nearest one it
// takes, said in one information line.
struct TAdaptation {
    const char* Target;
    const char* Clip;
    const char* Stream;  // ffprobe stream selector
    const char* Entries;  // ffprobe stream entries, read as "a,b"
    const char* Expected;
    const char* Line;  // the information line
    const char* Baseline;  // ffmpeg's arguments for the same settings, where ffmpeg converts it too
};

void PrintTo(const TAdaptation& ARow, std::ostream* AOut) { *AOut << ARow.Target << " " << ARow.Clip; }

const TAdaptation Adaptations[] = {
    {"rm10", "hd51.mkv", "v", "width,height", "1360,768", "Picture size 1920x1080 changed to 1360x768, which rv10 takes",
     ""},
    {"rm10", "ntsc360.mp4", "v", "width,height", "640,368", "Picture size 640x360 changed to 640x368, which rv10 takes",
     ""},
    {"rm10", "odd.mkv", "v", "width,height", "320,240", "Picture size 321x241 changed to 320x240, which rv10 takes", ""},
    {"rm10", "old22k.avi", "a", "sample_rate", "32000", "Sample rate 22050 Hz changed to 32000 Hz, which ac3 in rm takes",
     ""},
    {"wmv", "odd.mkv", "v", "width,height", "322,241", "Picture size 321x241 changed to 322x241, which wmv2 takes", ""},
    {"swf", "hd720.mp4", "a", "sample_rate", "44100",
     "Sample rate 48000 Hz changed to 44100 Hz, which libmp3lame in swf takes", ""},
    {"swf", "odd.mkv", "a", "sample_rate", "44100", "Sample rate 48000 Hz changed to 44100 Hz, which libmp3lame in swf takes",
     ""},
    {"mpeg", "hd51.mkv", "a", "channels", "2", "Channels 6 changed to 2, which mp2 takes", "-c:v mpeg1video -c:a mp2"},
    {"wmv", "hd51.mkv", "a", "channels", "2", "Channels 6 changed to 2, which wmav2 takes", ""},
    {"3gp", "hd51.mkv", "v", "width,height", "128,96", "", "-s 128x96 -ac 1 -ar 8000 -b:a 7400 -c:a aac"},
};

// One stream's entries as "a,b".
std::string ProbeEntries(const std::string& APath, const std::string& AStream, const std::string& AEntries)
{
    const std::string got = testmedia::FFprobe(
        "-select_streams " + AStream + ":0 -show_entries stream=" + AEntries + " -of csv=p=0", APath);
    return got.substr(0, got.find_first_of("\r\n"));
}

class AdaptationTest : public UserMediaTest, public ::testing::WithParamInterface<TAdaptation> {};

TEST_P(AdaptationTest, TakesTheNearestValueAndSaysSo)
{
    RUNTEST_REQUIRE_MEDIA();
    const TAdaptation& row = GetParam();
    runtest::TRunner runner;
    const std::string out = Convert(TargetNamed(row.Target), "adapt", row.Clip, runner);
    ASSERT_FALSE(out.empty()) << runner.AllLogs();
    EXPECT_EQ(ProbeEntries(out, row.Stream, row.Entries), row.Expected);
    if (*row.Line) {
        EXPECT_TRUE(runner.HasLog(row.Line, llInfo)) << runner.AllLogs();
    }
    if (*row.Baseline) {
        const std::string theirs = out + ".ffmpeg" + TargetNamed(row.Target).Suffix;
        ASSERT_TRUE(testmedia::FFmpeg("-threads 1 -i " + testmedia::Quote(Clip(row.Clip)) + " " + row.Baseline +
                                      " " + testmedia::Quote(theirs)));
        EXPECT_EQ(ProbeEntries(out, row.Stream, row.Entries), ProbeEntries(theirs, row.Stream, row.Entries));
    }
}

INSTANTIATE_TEST_SUITE_P(ConverterTargets, AdaptationTest, ::testing::ValuesIn(Adaptations),
                         [](const auto& AInfo) {
                             std::string name = std::string(AInfo.param.Target) + "_" + AInfo.param.Clip;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// RM takes no packet over 64 kB: a dim 720p camera clip, whose pictures are large, still converts.
TEST_F(UserMediaTest, RmPacketsStayWithinTheMuxerLimit)
{
    RUNTEST_REQUIRE_MEDIA();
    runtest::TRunner runner;
    const std::string out = Convert(TargetNamed("rm10"), "noisy", "noisy720.mp4", runner);
    ASSERT_FALSE(out.empty()) << runner.AllLogs();
    const std::string sizes = testmedia::FFprobe("-select_streams v:0 -show_entries packet=size -of csv=p=0", out);
    int largest = 0, count = 0;
    for (size_t pos = 0; pos < sizes.size();) {
        const size_t eol = sizes.find('\n', pos);
        const std::string line = sizes.substr(pos, eol - pos);
        if (!line.empty()) {
            largest = std::max(largest, std::stoi(line));
            ++count;
        }
        pos = eol == std::string::npos ? sizes.size() : eol + 1;
    }
    EXPECT_EQ(count, 25);
    EXPECT_LT(largest, 65536);
    EXPECT_TRUE(runner.HasLog("so that no packet exceeds the 65535 bytes that rm takes", llInfo)) << runner.AllLogs();
}

// A value typed into an option line goes to the library as it stands: the job fails with its text.
struct TTypedValue {
    const char* Target;
    const char* Clip;
    const char* Options;
    const char* LibraryText;
};

void PrintTo(const TTypedValue& ARow, std::ostream* AOut) { *AOut << ARow.Target << " " << ARow.Options; }

const TTypedValue TypedValues[] = {
    {"swf", "hd720.mp4", "ar=48000", "swf does not support that sample rate"},
    {"rm10", "ntsc360.mp4", "s=640x360", "width and height must be a multiple of 16"},
    {"mpeg", "hd51.mkv", "ac=6", "Specified channel layout"},
};

class TypedValueTest : public UserMediaTest, public ::testing::WithParamInterface<TTypedValue> {};

TEST_P(TypedValueTest, FailsWithTheLibrarysText)
{
    RUNTEST_REQUIRE_MEDIA();
    const TTypedValue& row = GetParam();
    runtest::TRunner runner;
    EXPECT_TRUE(Convert(TargetNamed(row.Target), "typed", row.Clip, runner, row.Options).empty());
    EXPECT_FALSE(runner.FinishedOf(0));
    EXPECT_TRUE(runner.HasLog(row.LibraryText, llError)) << runner.AllLogs();
    EXPECT_FALSE(runner.HasLog("changed to", llInfo)) << runner.AllLogs();
}

INSTANTIATE_TEST_SUITE_P(ConverterTargets, TypedValueTest, ::testing::ValuesIn(TypedValues),
                         [](const auto& AInfo) { return std::string(AInfo.param.Target); });

// The mux rate the first pack header of an MPEG program stream declares, in bit/s; -1 when none.
int64_t DeclaredMuxRate(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    std::vector<unsigned char> head(64 * 1024);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    for (size_t i = 0; i + 14 <= head.size(); ++i) {
        const unsigned char* b = &head[i];
        if (b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xBA)
            continue;
        int64_t units;  // of 50 bytes per second
        if ((b[4] >> 6) == 1)  // MPEG-2 pack header
            units = (static_cast<int64_t>(b[10]) << 14) | (b[11] << 6) | (b[12] >> 2);
        else  // MPEG-1
            units = (static_cast<int64_t>(b[9] & 0x7F) << 15) | (b[10] << 7) | (b[11] >> 1);
        return units * 50 * 8;
    }
    return -1;
}

// The encoders' buffer and rate reach the program-stream muxer, for encoded and copied video alike:
// no buffer underflows, and the declared mux rate carries what the file holds.
struct TProgramStream {
    const char* Name;
    const char* Target;
    const char* Options;
};

void PrintTo(const TProgramStream& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

const TProgramStream ProgramStreams[] = {
    {"mpeg", "mpeg", ""},
    {"vcd", "vcd", ""},
    {"svcd", "svcd", ""},
    {"dvd", "dvd", ""},
    {"mpeg_copy", "mpeg", "vcodec=copy\nacodec=copy"},
};

class ProgramStreamTest : public UserMediaTest, public ::testing::WithParamInterface<TProgramStream> {};

TEST_P(ProgramStreamTest, NoBufferUnderflowAndAMuxRateThatCarriesTheFile)
{
    RUNTEST_REQUIRE_MEDIA();
    const TProgramStream& row = GetParam();
    const bool copy = *row.Options != 0;
    runtest::TRunner runner;
    const std::string out = Convert(TargetNamed(row.Target), row.Name, copy ? "ffmpeg_dvd.mpg" : "hd720.mp4", runner,
                                    row.Options);
    ASSERT_FALSE(out.empty()) << runner.AllLogs();
    EXPECT_FALSE(runner.HasLog("buffer underflow", llError)) << runner.AllLogs();
    const int64_t declared = DeclaredMuxRate(out);
    const double real = 8.0 * static_cast<double>(std::filesystem::file_size(out)) / testmedia::ProbeDuration(out);
    EXPECT_GE(static_cast<double>(declared), real) << declared;
    if (copy) {  // the rate ffmpeg declares for the same copy, from the same properties
        const std::string theirs = out + ".ffmpeg.mpeg";
        ASSERT_TRUE(testmedia::FFmpeg("-threads 1 -i " + testmedia::Quote(Clip("ffmpeg_dvd.mpg")) + " -c copy " +
                                      testmedia::Quote(theirs)));
        EXPECT_EQ(declared, DeclaredMuxRate(theirs));
    }
}

INSTANTIATE_TEST_SUITE_P(ConverterTargets, ProgramStreamTest, ::testing::ValuesIn(ProgramStreams),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
