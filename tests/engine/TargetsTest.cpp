// Every output target of the converter program, with the settings the program gives it, encodes
// a 320x240 25 fps clip with a stereo 44.1 kHz tone into a file that ffprobe reads as expected,
// and converts the files people have (HD with 5.1, 48 kHz, NTSC rates, odd sizes) with sound and
// picture the whole length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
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
using targets::TargetNamed;

struct TTargetsClip : testmedia::TClipMedia {
    TTargetsClip() : TClipMedia("clip.mkv", 2.0, "320x240:rate=25", "44100:2", "-c:v libx264 -c:a flac") {}
};

class TargetsTest : public testlibs::TMediaFixture<TTargetsClip>, public ::testing::WithParamInterface<TTarget> {};

TEST_P(TargetsTest, EncodesWhatTheTargetNames)
{
    const TTarget& t = GetParam();
    const std::string out = Media().Dir.File(std::string("clip(new)") + t.Suffix);

    runtest::TRunner runner;
    const int index = runner.Converter.AddInputFile(Media().Clip, nullptr);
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
    // A phone clip whose pictures are stamped in 1/90000 up to 8 ms off their 29.97 fps grid.
    {"VID_jitter.mp4",
     "-f lavfi -i testsrc2=size=320x240:rate=30000/1001:duration=2,settb=1/90000,"
     "setpts='floor(N*3003+720*sin(N*12.9898)+0.5)' -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
     "-ac 2 -fps_mode passthrough -video_track_timescale 90000 -c:v libx264 -preset ultrafast -c:a aac"},
    // High-speed camera clips at 480 and 1200 pictures per second.
    {"highspeed480.mp4", "-f lavfi -i testsrc2=size=320x240:rate=480:duration=1 -c:v libx264 -preset ultrafast"},
    {"highspeed1200.mp4", "-f lavfi -i testsrc2=size=160x120:rate=1200:duration=0.5 -c:v libx264 -preset ultrafast"},
    // Phone clips: 720p at 60 pictures per second, and a portrait one.
    {"hd720p60.mp4",
     "-f lavfi -i testsrc2=size=1280x720:rate=60:duration=2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
     "-ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac"},
    {"portrait.mp4",
     "-f lavfi -i testsrc2=size=720x1280:rate=30:duration=2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
     "-ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac"},
    // A high-resolution recording with its video.
    {"hifi96.mkv",
     "-f lavfi -i testsrc=size=320x240:rate=25:duration=1 -f lavfi -i sine=frequency=440:sample_rate=96000:duration=1 "
     "-ac 2 -c:v libx264 -preset ultrafast -c:a flac"},
    // A busy DVD file of ffmpeg's own, whose encoder told its muxer its buffer and rate.
    {"ffmpeg_dvd.mpg",
     "-f lavfi -i testsrc2=size=720x576:rate=25:duration=2,noise=alls=30:allf=t "
     "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -threads 1 -target pal-dvd -b:v 8000k"},
};

// Square-pixel clips of both shapes from the containers people have, each telling its aspect its
// own way: a ProRes MOV only in its track header (the pictures carry none), H.264 in its pictures
// as well, a transport stream only in its pictures.
const TOtherClip AspectClips[] = {
    {"wide_prores.mov",
     "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=1 -f lavfi -i "
     "sine=frequency=440:sample_rate=96000:duration=1 "
     "-c:v prores_ks -c:a pcm_s24le"},
    {"wide_h264.mov", "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=1 -c:v libx264 -preset ultrafast"},
    {"wide.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=1 -c:v libx264 -preset ultrafast"},
    {"wide.mkv", "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=1 -c:v libx264 -preset ultrafast"},
    {"wide.avi", "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=1 -c:v mpeg4"},
    {"wide.ts", "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=1 -c:v libx264 -preset ultrafast"},
    {"narrow_prores.mov",
     "-f lavfi -i testsrc2=size=960x720:rate=25:duration=1 -f lavfi -i sine=frequency=440:sample_rate=96000:duration=1 "
     "-c:v prores_ks -c:a pcm_s24le"},
    {"narrow_h264.mov", "-f lavfi -i testsrc2=size=960x720:rate=25:duration=1 -c:v libx264 -preset ultrafast"},
    {"narrow.mp4", "-f lavfi -i testsrc2=size=640x480:rate=25:duration=1 -c:v libx264 -preset ultrafast"},
    {"narrow.mkv", "-f lavfi -i testsrc2=size=640x480:rate=25:duration=1 -c:v libx264 -preset ultrafast"},
    {"narrow.avi", "-f lavfi -i testsrc2=size=640x480:rate=25:duration=1 -c:v mpeg4"},
    {"narrow.ts", "-f lavfi -i testsrc2=size=960x720:rate=25:duration=1 -c:v libx264 -preset ultrafast"},
};

// Clips recorded turned: the coded 1280 x 720 picture with a display matrix in its track header;
// phones' H.264 with AAC, and a camera's ProRes 4:2:2 and an uncompressed packed 4:2:2 MOV.
struct TTurnedClip {
    const char* Name;
    const char* File;
    const char* Args;
    double Degrees;  // clockwise
    bool Mirror;
};

const char* const PhoneClipArgs =
    "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=1 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 "
    "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac";

const TTurnedClip TurnedClips[] = {
    {"turn90", "turn90.mp4", PhoneClipArgs, 90, false},
    {"turn180", "turn180.mp4", PhoneClipArgs, 180, false},
    {"turn270", "turn270.mp4", PhoneClipArgs, 270, false},
    {"mirror", "mirror.mp4", PhoneClipArgs, 0, true},
    {"turn30", "turn30.mp4", PhoneClipArgs, 30, false},
    {"prores90", "prores90.mov",
     "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=1 -f lavfi -i "
     "sine=frequency=440:sample_rate=96000:duration=1 "
     "-c:v prores_ks -c:a pcm_s24le",
     90, false},
    {"packed270", "packed270.mov",
     "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=1 -c:v rawvideo -pix_fmt uyvy422", 270, false},
};

// Clips in the formats that phones, cameras and recorders give: a phone's HEVC Main10, a
// camera's ProRes 4:2:2 10-bit, a screen recorder's H.264 4:4:4, HEVC 4:4:4 12-bit, a monochrome
// camera's HEVC and an animation exported as QuickTime Animation (RGB). Each comes plain, turned
// a quarter by its track header ("_90"), and interlaced ("_fields": every second row from the
// next picture, which is the negative of this one, so that the fields are far apart).
struct TFormatClip {
    const char* Name;  // the decoded format, as ffmpeg names it
    const char* File;
    const char* Codecs;
};

void PrintTo(const TFormatClip& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

const TFormatClip FormatClips[] = {
    {"yuv420p10", "phone_hevc10.mp4",
     "-c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p10le -tag:v hvc1 -c:a aac"},
    {"yuv422p10", "camera_prores.mov", "-c:v prores_ks -profile:v 2 -c:a pcm_s24le"},
    {"yuv444p", "screen444.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv444p -c:a aac"},
    {"yuv444p12", "hevc444_12.mov",
     "-c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv444p12le -tag:v hvc1 -c:a pcm_s16le"},
    {"gray", "mono_camera.mp4",
     "-c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt gray -tag:v hvc1 -c:a aac"},
    {"rgb24", "animation.mov", "-c:v qtrle -pix_fmt rgb24 -c:a pcm_s16le"},
};

constexpr int FormatClipWidth = 960, FormatClipHeight = 540;

// AFile with AVariant ("_90", "_fields" or "") before its suffix.
std::string VariantFile(const std::string& AFile, const std::string& AVariant)
{
    const auto dot = AFile.rfind('.');
    return AFile.substr(0, dot) + AVariant + AFile.substr(dot);
}

// ffmpeg's arguments for a clip of the format clip AClip in its AVariant.
std::string FormatClipArgs(const TFormatClip& AClip, const std::string& AVariant)
{
    const std::string video = AVariant == "_fields"
                                  ? "'testsrc2=size=960x540:rate=50:duration=1,negate=enable=mod(n\\,2),"
                                    "tinterlace=mode=interleave_top'"
                                  : "testsrc2=size=960x540:rate=25:duration=1";
    return "-f lavfi -i " + video + " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 " + AClip.Codecs;
}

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

// The folder of the clips, which are made the first time a test of this program asks for them.
struct TUserMedia {
    testmedia::TTempDir Dir;
    bool Ok = true;
};

class UserMediaTest : public testlibs::TMediaFixture<TUserMedia> {
protected:
    // The clip AFile, made the first time a test of this program asks for it.
    static std::string Clip(const std::string& AFile)
    {
        const std::string path = Dir().File(AFile);
        if (std::filesystem::exists(path))
            return path;
        for (const TUserClip& c : UserClips) {
            if (AFile == c.File) {
                EXPECT_TRUE(testmedia::MakeClip(path, c.Seconds, c.Video, c.Audio, c.Codecs)) << AFile;
            }
        }
        const auto makeFrom = [&](const auto& AClips) {
            for (const TOtherClip& c : AClips) {
                if (AFile == c.File) {
                    EXPECT_TRUE(testmedia::MakeMedia(path, c.Args)) << AFile;
                }
            }
        };
        makeFrom(OtherClips);
        makeFrom(AspectClips);
        for (const TTurnedClip& c : TurnedClips) {
            if (AFile == c.File) {
                EXPECT_TRUE(testmedia::MakeMedia(path, c.Args) &&
                            testmedia::SetTrackMatrix(path, testmedia::TurnMatrix(c.Degrees, c.Mirror, 1280, 720)))
                    << AFile;
            }
        }
        for (const TFormatClip& c : FormatClips) {
            for (const std::string variant : {"", "_fields"}) {
                if (AFile == VariantFile(c.File, variant)) {
                    EXPECT_TRUE(testmedia::MakeMedia(path, FormatClipArgs(c, variant))) << AFile;
                }
            }
            if (AFile == VariantFile(c.File, "_90")) {
                EXPECT_TRUE(testmedia::MakeMedia(path, FormatClipArgs(c, "")) &&
                            testmedia::SetTrackMatrix(
                                path, testmedia::TurnMatrix(90, false, FormatClipWidth, FormatClipHeight)))
                    << AFile;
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
        const std::string out = Dir().File(AName + "_" + ATarget.Name + "(new)" + ATarget.Suffix);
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

    // What `ffmpeg -threads 1` makes of AFile with the settings the program gives target ATarget,
    // beside AOurs; "" on a failure.
    static std::string Baseline(const TTarget& ATarget, const std::string& AFile, const std::string& AOurs,
                                const std::string& AOptions = "")
    {
        const std::string theirs = AOurs + ".ffmpeg" + ATarget.Suffix;
        const bool made =
            testmedia::FFmpegConversion(Clip(AFile), std::string(ATarget.FFmpegArgs) + " " + AOptions, theirs);
        EXPECT_TRUE(made) << ATarget.Name << " " << AFile;
        return made ? theirs : "";
    }

    static const testmedia::TTempDir& Dir() { return Media().Dir; }
};

class UserFilesTest : public UserMediaTest, public ::testing::WithParamInterface<std::tuple<TTarget, TUserClip>> {};

TEST_P(UserFilesTest, ConvertsWithSoundAndPictureTheWholeLength)
{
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
    // Where ffmpeg converts it too, its arguments beyond the target's (often none); null: ffmpeg does not.
    const char* Baseline;
};

void PrintTo(const TAdaptation& ARow, std::ostream* AOut) { *AOut << ARow.Target << " " << ARow.Clip; }

const TAdaptation Adaptations[] = {
    {"rm10", "hd51.mkv", "v", "width,height", "1360,768",
     "Picture size 1920x1080 changed to 1360x768, which rv10 takes", nullptr},
    {"rm10", "ntsc360.mp4", "v", "width,height", "640,368", "Picture size 640x360 changed to 640x368, which rv10 takes",
     nullptr},
    {"rm10", "odd.mkv", "v", "width,height", "320,240", "Picture size 321x241 changed to 320x240, which rv10 takes",
     nullptr},
    {"rm10", "old22k.avi", "a", "sample_rate", "32000",
     "Sample rate 22050 Hz changed to 32000 Hz, which ac3 in rm takes", nullptr},
    {"wmv", "odd.mkv", "v", "width,height", "322,241", "Picture size 321x241 changed to 322x241, which wmv2 takes",
     nullptr},
    {"swf", "hd720.mp4", "a", "sample_rate", "44100",
     "Sample rate 48000 Hz changed to 44100 Hz, which libmp3lame in swf takes", nullptr},
    {"swf", "odd.mkv", "a", "sample_rate", "44100",
     "Sample rate 48000 Hz changed to 44100 Hz, which libmp3lame in swf takes", nullptr},
    {"mpeg", "hd51.mkv", "a", "channels", "2", "Channels 6 changed to 2, which mp2 takes", ""},
    {"wmv", "hd51.mkv", "a", "channels", "2", "Channels 6 changed to 2, which wmav2 takes", nullptr},
    {"3gp", "hd51.mkv", "v", "width,height", "128,96", "", ""},
    {"wmv", "hifi96.mkv", "a", "sample_rate", "48000",
     "Sample rate 96000 Hz changed to 48000 Hz, which wmav2 in asf takes", nullptr},
    {"mpeg", "hifi96.mkv", "a", "sample_rate", "48000",
     "Sample rate 96000 Hz changed to 48000 Hz, which mp2 in mpeg takes", "-ar 48000"},
    // The jittered clip's rate is its average (its real rate is guessed as 90000 pictures a second).
    {"avi", "VID_jitter.mp4", "v", "r_frame_rate", "59529/1952",
     "Frame rate 540000/17707 changed to 59529/1952, which mpeg4 takes", ""},
    {"mpeg", "VID_jitter.mp4", "v", "r_frame_rate", "30/1",
     "Frame rate 540000/17707 changed to 30/1, which mpeg1video takes", ""},
    {"swf", "highspeed480.mp4", "v", "r_frame_rate", "65535/256",
     "Frame rate 480/1 changed to 65535/256, which swf takes", nullptr},
    {"wmv", "highspeed1200.mp4", "v", "r_frame_rate", "1000/1", "Frame rate 1200/1 changed to 1000/1, which asf takes",
     nullptr},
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
    const TAdaptation& row = GetParam();
    runtest::TRunner runner;
    const std::string out = Convert(TargetNamed(row.Target), "adapt", row.Clip, runner);
    ASSERT_FALSE(out.empty()) << runner.AllLogs();
    EXPECT_EQ(ProbeEntries(out, row.Stream, row.Entries), row.Expected);
    if (*row.Line) {
        EXPECT_TRUE(runner.HasLog(row.Line, llInfo)) << runner.AllLogs();
    }
    if (row.Baseline) {
        const std::string theirs = Baseline(TargetNamed(row.Target), row.Clip, out, row.Baseline);
        ASSERT_FALSE(theirs.empty());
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

// The numbers of a one-column ffprobe listing, one a line.
std::vector<long long> Column(const std::string& AText)
{
    std::vector<long long> numbers;
    for (size_t pos = 0; pos < AText.size();) {
        const size_t eol = AText.find('\n', pos);
        const std::string line = AText.substr(pos, eol - pos);
        if (!line.empty())
            numbers.push_back(std::stoll(line));
        pos = eol == std::string::npos ? AText.size() : eol + 1;
    }
    return numbers;
}

// The number of packets of the streams AStream selects ("" for all) and the size of the largest.
std::pair<int, int> PacketSizes(const std::string& APath, const std::string& AStream)
{
    const std::vector<long long> sizes = Column(testmedia::FFprobe(
        (AStream.empty() ? "" : "-select_streams " + AStream + " ") + "-show_entries packet=size -of csv=p=0", APath));
    const auto largest = std::max_element(sizes.begin(), sizes.end());
    return {static_cast<int>(sizes.size()), largest == sizes.end() ? 0 : static_cast<int>(*largest)};
}

// RM takes no packet over 64 kB: a dim 720p camera clip, whose pictures are large, still converts.
TEST_F(UserMediaTest, RmPacketsStayWithinTheMuxerLimit)
{
    runtest::TRunner runner;
    const std::string out = Convert(TargetNamed("rm10"), "noisy", "noisy720.mp4", runner);
    ASSERT_FALSE(out.empty()) << runner.AllLogs();
    const auto [count, largest] = PacketSizes(out, "v:0");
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
    {"wmv", "hifi96.mkv", "ar=96000", "sample rate is too high"},
    {"avi", "hd720.mp4", "r=90000", "not supported by MPEG 4 standard"},
};

class TypedValueTest : public UserMediaTest, public ::testing::WithParamInterface<TTypedValue> {};

TEST_P(TypedValueTest, FailsWithTheLibrarysText)
{
    const TTypedValue& row = GetParam();
    runtest::TRunner runner;
    EXPECT_TRUE(Convert(TargetNamed(row.Target), "typed", row.Clip, runner, row.Options).empty());
    EXPECT_FALSE(runner.FinishedOf(0));
    EXPECT_TRUE(runner.HasLog(row.LibraryText, llError)) << runner.AllLogs();
    EXPECT_FALSE(runner.HasLog("changed to", llInfo)) << runner.AllLogs();
}

INSTANTIATE_TEST_SUITE_P(ConverterTargets, TypedValueTest, ::testing::ValuesIn(TypedValues),
                         [](const auto& AInfo) { return std::string(AInfo.param.Target); });

// The rates of phones and dictaphones, CDs' half, and studio recordings: every target converts
// them, at the rate the record gives or the nearest one its encoder and muxer take.
constexpr int InputRates[] = {8000, 22050, 96000, 192000};

// The rate each target writes for each of InputRates, in that order.
struct TTargetRates {
    const char* Target;
    int Rates[std::size(InputRates)];
};

const TTargetRates TargetRates[] = {
    {"avi", {22050, 22050, 22050, 22050}},   {"mp4", {8000, 22050, 96000, 96000}},
    {"mov", {8000, 22050, 96000, 96000}},    {"wmv", {8000, 22050, 48000, 48000}},
    {"rm10", {32000, 32000, 48000, 48000}},  {"swf", {11025, 22050, 44100, 44100}},
    {"3gp", {8000, 8000, 8000, 8000}},       {"mpeg", {16000, 22050, 48000, 48000}},
    {"dvd", {48000, 48000, 48000, 48000}},   {"vcd", {44100, 44100, 44100, 44100}},
    {"svcd", {44100, 44100, 44100, 44100}},
};

// The length of the first audio stream by its decoded samples at ARate, in seconds.
double SoundSeconds(const std::string& APath, int ARate)
{
    long long samples = 0;
    for (const long long n : Column(testmedia::FFprobe("-select_streams a:0 -show_entries frame=nb_samples -of csv=p=0", APath)))
        samples += n;
    return static_cast<double>(samples) / ARate;
}

int ExpectedRate(const std::string& ATarget, int AInputRate)
{
    for (const TTargetRates& row : TargetRates)
        if (ATarget == row.Target)
            for (size_t i = 0; i < std::size(InputRates); ++i)
                if (InputRates[i] == AInputRate)
                    return row.Rates[i];
    return -1;
}

// The disc targets take their norm from the picture: sound alone has none.
bool IsDiscTarget(const TTarget& ATarget) { return std::string_view(ATarget.Suffix).find("_auto.mpg") != std::string_view::npos; }

class SampleRateTest : public UserMediaTest, public ::testing::WithParamInterface<std::tuple<TTarget, int, bool>> {
protected:
    // A stereo tone of one second at ARate, with a picture (Matroska) or alone (WAV).
    static std::string RateClip(int ARate, bool AWithVideo)
    {
        const std::string file = "rate" + std::to_string(ARate) + (AWithVideo ? ".mkv" : ".wav");
        if (!std::filesystem::exists(Dir().File(file))) {
            EXPECT_TRUE(testmedia::MakeClip(Dir().File(file), 1.0, AWithVideo ? "320x240:rate=25" : "",
                                            std::to_string(ARate) + ":2",
                                            AWithVideo ? "-c:v libx264 -preset ultrafast -c:a flac" : ""));
        }
        return file;
    }
};

TEST_P(SampleRateTest, ConvertsAtARateTheTargetTakes)
{
    const auto& [target, rate, withVideo] = GetParam();
    const std::string file = RateClip(rate, withVideo);
    runtest::TRunner runner;
    TOutputOptions opts;
    InitOutputOptions(opts);
    if (target.Settings)
        target.Settings(opts);
    if (!withVideo && IsDiscTarget(target)) {
        EXPECT_LT(runner.AddJob(Dir().File(file), "", Dir().File(file + target.Suffix), opts), 0);
        EXPECT_EQ(runner.LastErrMsg, "frame_rate is invalid.");
        return;
    }
    const std::string out = Convert(target, "rates", file, runner);
    ASSERT_FALSE(out.empty()) << runner.AllLogs();
    EXPECT_FALSE(runner.HasLog("", llError)) << runner.AllLogs();
    // A rate the record gives is the target's own; one taken from the input and moved is said once.
    const bool moved = opts.AudioSampleRate <= 0 && opts.Target == 0 && ExpectedRate(target.Name, rate) != rate;
    std::unique_lock lock(runner.FLock);
    const auto said = std::count_if(runner.Logs.begin(), runner.Logs.end(), [](const runtest::TRunner::TLog& ALog) {
        return ALog.Level == llInfo && ALog.Msg.rfind("Sample rate ", 0) == 0;
    });
    lock.unlock();
    EXPECT_EQ(said, moved ? 1 : 0) << runner.AllLogs();

    const testmedia::TProbeView view =
        testmedia::ProbeView(out, "codec_type,codec_name,sample_rate", "format_name");
    EXPECT_EQ(view.Stream("audio", "codec_name"), CodecOf(target.Audio));
    EXPECT_EQ(view.Stream("audio", "sample_rate"), std::to_string(ExpectedRate(target.Name, rate)));
    EXPECT_EQ(view.Stream("video", "codec_name"), withVideo ? CodecOf(target.Video) : "");
    // By the samples, since SWF's durations are guesses from the bit rate. Encoders' start delays
    // and padding to whole frames add a little: ffmpeg's own 11,025 Hz SWF holds 1.15 s.
    EXPECT_NEAR(SoundSeconds(out, ExpectedRate(target.Name, rate)), 1.0, 0.2);
}

INSTANTIATE_TEST_SUITE_P(ConverterTargets, SampleRateTest,
                         ::testing::Combine(::testing::ValuesIn(Targets), ::testing::ValuesIn(InputRates),
                                            ::testing::Bool()),
                         [](const auto& AInfo) {
                             return std::string(std::get<0>(AInfo.param).Name) + "_" +
                                    std::to_string(std::get<1>(AInfo.param)) +
                                    (std::get<2>(AInfo.param) ? "_WithVideo" : "_AudioOnly");
                         });

// RM at the page's settings: big, fast and portrait pictures stay within the buffer the rate
// control was given, so the run logs no error, and every packet within the muxer's 64 kB.
class RmRateControlTest : public UserMediaTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RmRateControlTest, NoErrorLineAndNoPacketAboveTheLimit)
{
    runtest::TRunner runner;
    const std::string out = Convert(TargetNamed("rm10"), "rc", GetParam(), runner);
    ASSERT_FALSE(out.empty()) << runner.AllLogs();
    EXPECT_FALSE(runner.HasLog("", llError)) << runner.AllLogs();
    const auto [count, largest] = PacketSizes(out, "");
    EXPECT_GT(count, 0);
    EXPECT_LT(largest, 65536);
    EXPECT_EQ(runtest::FrameCount(out, "v:0"), runtest::FrameCount(Clip(GetParam()), "v:0"));
}

INSTANTIATE_TEST_SUITE_P(ConverterTargets, RmRateControlTest,
                         ::testing::Values("hd51.mkv", "hd720p60.mp4", "portrait.mp4"),
                         [](const auto& AInfo) {
                             std::string name = AInfo.param;
                             return name.substr(0, name.find('.'));
                         });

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

// ---- the picture as it is shown ----

// What ffprobe reads of a file's first video stream: the coded size, the display aspect and the
// turn of its display matrix (0 when it carries none).
struct TShown {
    int Width = 0;
    int Height = 0;
    double Aspect = 0;
    double Rotation = 0;
    bool HasMatrix = false;
};

TShown ProbeShown(const std::string& APath)
{
    TShown shown;
    const std::string out = testmedia::FFprobe(
        "-select_streams v:0 -show_entries stream=width,height,sample_aspect_ratio:stream_side_data=rotation "
        "-of default=nw=1",
        APath);
    int sarNum = 0, sarDen = 0;
    for (size_t pos = 0; pos < out.size();) {
        const size_t eol = std::min(out.find('\n', pos), out.size());
        const std::string line = out.substr(pos, eol - pos);
        pos = eol + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "width")
            shown.Width = std::stoi(value);
        else if (key == "height")
            shown.Height = std::stoi(value);
        else if (key == "sample_aspect_ratio" && std::sscanf(value.c_str(), "%d:%d", &sarNum, &sarDen) != 2)
            sarNum = sarDen = 0;
        else if (key == "rotation") {
            shown.Rotation = std::stod(value);
            shown.HasMatrix = true;
        }
    }
    const double sar = sarNum > 0 && sarDen > 0 ? static_cast<double>(sarNum) / sarDen : 1.0;
    if (shown.Height > 0)
        shown.Aspect = sar * shown.Width / shown.Height;
    return shown;
}

// The first picture of APath as a player shows it (turned by any display matrix the file carries),
// brought to 48 x 48 grey samples.
std::string FirstPicture(const std::string& APath)
{
    std::string out;
    testmedia::Run("ffmpeg -nostdin -v error -i " + testmedia::Quote(APath) +
                       " -frames:v 1 -vf scale=48:48:flags=area,format=gray -f rawvideo - 2>/dev/null",
                   &out);
    return out;
}

// The mean difference of two grey pictures of one size; 255 when they are not of one size.
double MeanDifference(const std::string& AOne, const std::string& AOther)
{
    if (AOne.empty() || AOne.size() != AOther.size())
        return 255;
    double sum = 0;
    for (size_t i = 0; i < AOne.size(); ++i)
        sum += std::abs(static_cast<unsigned char>(AOne[i]) - static_cast<unsigned char>(AOther[i]));
    return sum / static_cast<double>(AOne.size());
}

const TTurnedClip& TurnedClipNamed(const std::string& AName)
{
    for (const TTurnedClip& c : TurnedClips)
        if (AName == c.Name)
            return c;
    throw std::out_of_range(AName);
}

// A row name of a target and a clip, in letters, digits and "_".
std::string TargetAndClip(const ::testing::TestParamInfo<std::tuple<std::string, std::string>>& AInfo)
{
    std::string name = std::get<0>(AInfo.param) + "_" + std::get<1>(AInfo.param);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// A phone clip turned by a quarter or half turn, or mirrored, comes out upright in the size it is
// shown in, as ffmpeg's own conversion shows it, and without a matrix that would turn it again.
class UprightTest : public UserMediaTest, public ::testing::WithParamInterface<std::tuple<std::string, std::string>> {};

TEST_P(UprightTest, LooksAsFfmpegShowsItsOwnConversion)
{
    const TTarget& target = TargetNamed(std::get<0>(GetParam()));
    const TTurnedClip& clip = TurnedClipNamed(std::get<1>(GetParam()));
    runtest::TRunner runner;
    const std::string ours = Convert(target, clip.Name, clip.File, runner);
    ASSERT_FALSE(ours.empty()) << runner.AllLogs();
    const std::string theirs = Baseline(target, clip.File, ours);
    ASSERT_FALSE(theirs.empty());

    const TShown mine = ProbeShown(ours), ffmpeg = ProbeShown(theirs);
    EXPECT_FALSE(mine.HasMatrix) << mine.Rotation;
    EXPECT_EQ(mine.Width, ffmpeg.Width);
    EXPECT_EQ(mine.Height, ffmpeg.Height);
    EXPECT_NEAR(mine.Aspect, ffmpeg.Aspect, ffmpeg.Aspect * 0.01);
    // A picture turned the wrong way differs from the right one by about 100.
    EXPECT_LT(MeanDifference(FirstPicture(ours), FirstPicture(theirs)), 10.0);
}

INSTANTIATE_TEST_SUITE_P(ConverterTargets, UprightTest,
                         ::testing::Combine(::testing::Values("mp4", "avi", "dvd"),
                                            ::testing::Values("turn90", "turn180", "turn270", "mirror")),
                         TargetAndClip);

// Decoded formats that a quarter turn changes (4:2:2 planes become 4:4:0), or that are converted
// before they can be turned (packed 4:2:2).
INSTANTIATE_TEST_SUITE_P(CameraFormats, UprightTest,
                         ::testing::Combine(::testing::Values("mp4"), ::testing::Values("prores90", "packed270")),
                         TargetAndClip);

// The crop bands are those of the picture as it is shown: they cut it after it has been turned.
TEST_F(UserMediaTest, CropCutsTheUprightPicture)
{
    const TTarget& target = TargetNamed("mp4");
    runtest::TRunner runner;
    const std::string ours =
        Convert(target, "crop90", "turn90.mp4", runner, "croptop=64\ncropbottom=128\ncropleft=32\ncropright=16");
    ASSERT_FALSE(ours.empty()) << runner.AllLogs();
    const std::string theirs = Baseline(target, "turn90.mp4", ours, "-vf crop=672:1088:32:64");
    ASSERT_FALSE(theirs.empty());
    const TShown mine = ProbeShown(ours);
    EXPECT_EQ(mine.Width, 672);
    EXPECT_EQ(mine.Height, 1088);
    EXPECT_LT(MeanDifference(FirstPicture(ours), FirstPicture(theirs)), 10.0);
}

// Every picture step on every format those clips decode to: the picture comes out in the size and
// looks as ffmpeg makes it with the same filter, into each kind of target (an encoder that takes
// the decoded format, and the 4:2:0 of AVI and DVD), with no error line.
struct TPictureStep {
    const char* Name;
    const char* Variant;    // of the format clip
    const char* Options;    // the engine's option lines
    const char* Args;       // ffmpeg's for the same
    const char* DiscArgs;   // ... where the target's size is the picture's before the pad bands
};

void PrintTo(const TPictureStep& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

constexpr const char* PadOptions = "padtop=32\npadbottom=32\npadleft=64\npadright=64";
constexpr const char* PadArgs = "-vf pad=iw+128:ih+64:64:32";
constexpr const char* DiscPadArgs = "-vf scale=720:576,pad=848:640:64:32 -s 848x640";

const TPictureStep PictureSteps[] = {
    {"pad", "", PadOptions, PadArgs, DiscPadArgs},
    {"crop", "", "croptop=20\ncropbottom=40\ncropleft=64\ncropright=32", "-vf crop=iw-96:ih-60:64:20",
     "-vf crop=iw-96:ih-60:64:20"},
    {"turn", "_90", "", "", ""},
    {"turn_pad", "_90", PadOptions, PadArgs, DiscPadArgs},
    // ffmpeg's postprocessing deinterlacer "fd" filters as the engine's does.
    {"deinterlace", "_fields", "deinterlace=1", "-vf pp=fd", "-vf pp=fd"},
};

class PictureStepTest : public UserMediaTest,
                        public ::testing::WithParamInterface<std::tuple<std::string, TFormatClip, TPictureStep>> {};

TEST_P(PictureStepTest, LooksAsFfmpegMakesIt)
{
    const auto& [targetName, clip, step] = GetParam();
    const TTarget& target = TargetNamed(targetName);
    const std::string file = VariantFile(clip.File, step.Variant);
    runtest::TRunner runner;
    const std::string ours = Convert(target, std::string(step.Name) + "_" + clip.Name, file, runner, step.Options);
    ASSERT_FALSE(ours.empty()) << runner.AllLogs();
    const std::string theirs = Baseline(target, file, ours, IsDiscTarget(target) ? step.DiscArgs : step.Args);
    ASSERT_FALSE(theirs.empty());
    const TShown mine = ProbeShown(ours), ffmpeg = ProbeShown(theirs);
    EXPECT_GT(mine.Width, 0);
    EXPECT_EQ(mine.Width, ffmpeg.Width);
    EXPECT_EQ(mine.Height, ffmpeg.Height);
    EXPECT_LT(MeanDifference(FirstPicture(ours), FirstPicture(theirs)), 10.0);
    EXPECT_FALSE(runner.HasLog("", llError)) << runner.AllLogs();
}

INSTANTIATE_TEST_SUITE_P(ConverterTargets, PictureStepTest,
                         ::testing::Combine(::testing::Values("mp4", "avi", "dvd"), ::testing::ValuesIn(FormatClips),
                                            ::testing::ValuesIn(PictureSteps)),
                         [](const auto& AInfo) {
                             return std::get<0>(AInfo.param) + "_" + std::get<1>(AInfo.param).Name + "_" +
                                    std::get<2>(AInfo.param).Name;
                         });

// A copied stream keeps the input's display matrix, so that players turn it as before.
class CopiedMatrixTest : public UserMediaTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CopiedMatrixTest, KeepsTheMatrix)
{
    const TTarget& target = TargetNamed(GetParam());
    runtest::TRunner runner;
    const std::string ours = Convert(target, "copy90", "turn90.mp4", runner, "vcodec=copy\nacodec=copy");
    ASSERT_FALSE(ours.empty()) << runner.AllLogs();
    const TShown in = ProbeShown(Clip("turn90.mp4")), out = ProbeShown(ours);
    ASSERT_TRUE(in.HasMatrix);
    EXPECT_TRUE(out.HasMatrix);
    EXPECT_EQ(out.Rotation, in.Rotation);
    EXPECT_EQ(out.Width, 1280);
    EXPECT_EQ(out.Height, 720);
    EXPECT_LT(MeanDifference(FirstPicture(ours), FirstPicture(Clip("turn90.mp4"))), 10.0);
}

INSTANTIATE_TEST_SUITE_P(ConverterTargets, CopiedMatrixTest, ::testing::Values(std::string("mp4"), std::string("mov")),
                         [](const auto& AInfo) { return std::string(AInfo.param); });

// A matrix of any other angle is left to the player: the picture is encoded as coded and the
// matrix goes on with it where the container holds one.
TEST_F(UserMediaTest, OtherAnglesKeepTheirMatrix)
{
    runtest::TRunner runner;
    const std::string ours = Convert(TargetNamed("mp4"), "turn30", "turn30.mp4", runner);
    ASSERT_FALSE(ours.empty()) << runner.AllLogs();
    const TShown in = ProbeShown(Clip("turn30.mp4")), out = ProbeShown(ours);
    ASSERT_TRUE(in.HasMatrix);
    EXPECT_TRUE(out.HasMatrix);
    EXPECT_NEAR(out.Rotation, in.Rotation, 0.5);
    EXPECT_EQ(out.Width, 1280);
    EXPECT_EQ(out.Height, 720);
}

// The fixed-size targets keep the input's display aspect, however its container tells it.
class DisplayAspectTest : public UserMediaTest,
                          public ::testing::WithParamInterface<std::tuple<std::string, std::string>> {};

TEST_P(DisplayAspectTest, AsFfmpegWritesIt)
{
    const TTarget& target = TargetNamed(std::get<0>(GetParam()));
    const std::string file = std::get<1>(GetParam());
    runtest::TRunner runner;
    const std::string ours = Convert(target, "aspect_" + file, file, runner);
    ASSERT_FALSE(ours.empty()) << runner.AllLogs();
    const std::string theirs = Baseline(target, file, ours);
    ASSERT_FALSE(theirs.empty());
    const TShown mine = ProbeShown(ours), ffmpeg = ProbeShown(theirs);
    EXPECT_EQ(mine.Width, ffmpeg.Width);
    EXPECT_EQ(mine.Height, ffmpeg.Height);
    EXPECT_NEAR(mine.Aspect, ffmpeg.Aspect, ffmpeg.Aspect * 0.01);
}

std::vector<std::string> AspectClipFiles()
{
    std::vector<std::string> files;
    for (const TOtherClip& c : AspectClips)
        files.push_back(c.File);
    return files;
}

INSTANTIATE_TEST_SUITE_P(ConverterTargets, DisplayAspectTest,
                         ::testing::Combine(::testing::Values("vcd", "svcd", "dvd", "3gp"),
                                            ::testing::ValuesIn(AspectClipFiles())),
                         TargetAndClip);

}  // namespace
