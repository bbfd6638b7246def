// Sound stays with its picture: inputs whose audio starts late or has a hole, and cuts from
// inputs with sparse key frames (Matroska, MP4, MPEG-TS far from 0), judged against ffmpeg with
// the same settings. Each picture shows its input time as the brightness of its top-left corner,
// and the tone tells its input second by its pitch (200 Hz + 100 Hz per second).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "tests/engine/RunFixtures.h"
#include "tests/engine/SyncProbe.h"

namespace {

using testmedia::Quote;

constexpr double kFrame = 0.04;  // one picture at 25 fps
constexpr double kCycle = 4.0;   // the corner's brightness repeats every 100 pictures

// lavfi graph of ASeconds: testsrc2 of ASize with the time-coded corner, and the tone through
// AAudioCut (a filter chain that removes part of it, keeping the timestamps of the rest).
std::string Source(double ASeconds, const std::string& ASize, const std::string& AAudioCut)
{
    const std::string d = std::to_string(ASeconds);
    return "-f lavfi -i \"testsrc2=s=" + ASize + ":r=25:d=" + d + "[bg];color=c=black:s=64x64:r=25:d=" + d +
           ",format=yuv420p,geq=lum='16+2*mod(floor(T*25+0.5),100)':cb=128:cr=128[box];[bg][box]overlay=0:0[out0];" +
           syncprobe::Tone(ASeconds) + AAudioCut + "[out1]\" ";
}

struct TClip {
    const char* Name;
    double Seconds;
    const char* Size;
    const char* AudioCut;
    const char* Encode;  // codecs and muxer settings of the clip
};

// What users have: late sound, a hole in the sound, camera-like sparse key frames, a broadcast
// recording whose clock starts at an hour.
const TClip kClips[] = {
    {"late.mkv", 4, "854x480", ",aselect='gte(t,1)'", "-c:v mpeg4 -q:v 4 -c:a aac -ac 2"},
    {"hole.mkv", 4, "640x360", ",aselect='lt(t,1.5)+gte(t,2.5)'", "-c:v mpeg4 -q:v 4 -c:a aac -ac 6"},
    {"sparse.mkv", 6, "720x406", "", "-c:v mpeg4 -q:v 4 -g 125 -c:a aac -ac 2"},
    {"sparse.mp4", 6, "1280x720", "", "-c:v libx264 -preset veryfast -g 250 -bf 2 -c:a aac -ac 2"},
    {"far.ts", 6, "720x576", "", "-c:v mpeg2video -q:v 4 -g 50 -c:a mp2 -ac 2 -output_ts_offset 3600"},
};

// The path of clip AName of kClips, made on its first use; empty when it cannot be made.
std::string Clip(const std::string& AName)
{
    return testmedia::Clips().Clip(AName, [&](const std::string& APath) {
        for (const TClip& c : kClips)
            if (AName == c.Name)
                return testmedia::MakeMedia(APath, Source(c.Seconds, c.Size, c.AudioCut) + c.Encode);
        return false;
    });
}

// Where an output puts its input: input time minus output time, for the pictures and the sound.
struct TPlacement {
    double FirstPicture = NAN;  // output time of the first picture
    double PictureOffset = NAN; // of the first picture, modulo kCycle
    double SoundOffset = NAN;   // median over the second boundaries heard
    int Boundaries = 0;
};

double Wrap(double AValue)  // into [-kCycle/2, kCycle/2)
{
    return AValue - kCycle * std::floor(AValue / kCycle + 0.5);
}

// The first picture's output time and input time (modulo kCycle), read from its corner.
void ReadPictures(const std::string& APath, TPlacement& APlace)
{
    std::string out;
    testmedia::Run("ffmpeg -nostdin -hide_banner -loglevel error -copyts -i " + Quote(APath) +
                       " -map 0:v:0 -frames:v 1 -vf crop=64:64:0:0,signalstats,metadata=print:file=- -f null - 2>/dev/null",
                   &out);
    double t = NAN, y = NAN;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto p = line.find("pts_time:");
        if (p != std::string::npos && std::isnan(t))
            t = std::atof(line.c_str() + p + 9);
        const auto q = line.find("lavfi.signalstats.YAVG=");
        if (q != std::string::npos && std::isnan(y))
            y = std::atof(line.c_str() + q + 23);
    }
    if (std::isnan(t) || std::isnan(y))
        return;
    APlace.FirstPicture = t;
    const double inputTime = std::round((y - 16) / 2) * kFrame;
    APlace.PictureOffset = Wrap(inputTime - t);
}

void ReadSound(const std::string& APath, TPlacement& APlace)
{
    const syncprobe::TSound sound = syncprobe::ReadSound(APath);
    APlace.SoundOffset = sound.Offset;
    APlace.Boundaries = sound.Boundaries;
}

// The time one stream spans, from its first packet to the end of its last, in seconds.
double Span(const std::string& APath, const std::string& AStream)
{
    const std::string out = testmedia::FFprobe(
        "-select_streams " + AStream + " -show_entries packet=pts_time,duration_time -of csv=p=0", APath);
    double first = 1e100, last = -1e100;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        double pts = 0, duration = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &duration) < 1)
            continue;
        first = std::min(first, pts);
        last = std::max(last, pts + duration);
    }
    return last > first ? last - first : -1;
}

// The steps between the sound's packets (seconds), in file order, last one left out (a short frame).
std::vector<double> SoundSteps(const std::string& APath)
{
    const std::string out =
        testmedia::FFprobe("-select_streams a:0 -show_entries packet=pts_time -of csv=p=0", APath);
    std::vector<double> pts, steps;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            pts.push_back(std::atof(line.c_str()));
    for (size_t i = 1; i + 1 < pts.size(); ++i)
        steps.push_back(pts[i] - pts[i - 1]);
    return steps;
}

TPlacement Place(const std::string& APath)
{
    TPlacement p;
    ReadPictures(APath, p);
    ReadSound(APath, p);
    return p;
}

struct TCase {
    const char* Name;
    const char* Input;
    const char* Output;    // extension
    const char* Options;   // the engine's option lines
    int StartMs;           // the program's duration box, 0 = none
    int DurationMs;
    const char* FFmpegArgs;  // the same settings for ffmpeg
    double Length;           // seconds both streams must last (a cut), 0 = the whole input
};

void PrintTo(const TCase& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

const TCase kCases[] = {
    {"LateSoundToMatroska", "late.mkv", "mkv", "vcodec=mpeg4\nacodec=aac", 0, 0, "-c:v mpeg4 -c:a aac", 0},
    {"LateSoundToMp4", "late.mkv", "mp4", "vcodec=mpeg4\nacodec=aac", 0, 0, "-c:v mpeg4 -c:a aac", 0},
    {"HoleInSoundToMatroska", "hole.mkv", "mkv", "vcodec=mpeg4\nacodec=ac3", 0, 0, "-c:v mpeg4 -c:a ac3", 0},
    {"CutMatroska", "sparse.mkv", "mkv", "vcodec=mpeg4\nacodec=aac", 2000, 3000,
     "-ss 2 -t 3 -c:v mpeg4 -c:a aac", 3},
    {"CutMp4", "sparse.mp4", "mp4", "vcodec=mpeg4\nacodec=aac", 2000, 3000, "-ss 2 -t 3 -c:v mpeg4 -c:a aac", 3},
    {"CutTransportStreamFarFromZero", "far.ts", "ts", "vcodec=mpeg2video\nacodec=mp2", 2000, 3000,
     "-ss 2 -t 3 -c:v mpeg2video -c:a mp2", 3},
    {"CutToAvi", "sparse.mkv", "avi", "vcodec=mpeg4\nacodec=libmp3lame", 2000, 4000,
     "-ss 2 -t 4 -c:v mpeg4 -c:a libmp3lame", 4},
    {"RecordingTime", "sparse.mkv", "mkv", "vcodec=mpeg4\nacodec=aac\nt=3", 0, 0, "-t 3 -c:v mpeg4 -c:a aac", 3},
};

class AVSyncTest : public ::testing::TestWithParam<TCase> {};

TEST_P(AVSyncTest, PictureAndSoundOfOneMomentComeOutTogether)
{
    RUNTEST_REQUIRE_MEDIA();
    const TCase& c = GetParam();
    const std::string in = Clip(c.Input);
    ASSERT_FALSE(in.empty()) << c.Input;
    const std::string out = testmedia::Clips().File(std::string(c.Name) + "." + c.Output);
    const std::string ref = testmedia::Clips().File(std::string(c.Name) + ".ref." + c.Output);
    std::string ffArgs = c.FFmpegArgs;
    std::string ssArg;
    if (ffArgs.rfind("-ss ", 0) == 0) {  // the cut's start goes before the input, as a seek
        const auto sp = ffArgs.find(' ', 4);
        ssArg = ffArgs.substr(0, sp) + " ";
        ffArgs = ffArgs.substr(sp + 1);
    }
    ASSERT_TRUE(testmedia::FFmpeg("-threads 1 " + ssArg + "-i " + Quote(in) + " " + ffArgs + " " + Quote(ref)));

    runtest::TRunner runner;
    const int job = runner.AddWithBoxes(in, out, c.Options, c.StartMs, c.DurationMs);
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(1));
    EXPECT_TRUE(runner.FinishedOf(job)) << runner.AllLogs();

    const TPlacement ours = Place(out), theirs = Place(ref);
    std::printf("%s: ours picture %.3f@%.3f sound %.3f (%d)  ffmpeg picture %.3f@%.3f sound %.3f (%d)\n", c.Name,
                ours.PictureOffset, ours.FirstPicture, ours.SoundOffset, ours.Boundaries, theirs.PictureOffset,
                theirs.FirstPicture, theirs.SoundOffset, theirs.Boundaries);
    ASSERT_GE(ours.Boundaries, 1);
    ASSERT_FALSE(std::isnan(ours.PictureOffset));
    // In sync: the first picture and the sound come from the same input moment.
    EXPECT_LE(std::fabs(Wrap(ours.PictureOffset - ours.SoundOffset)), kFrame + 0.011);
    // Placed where ffmpeg places them.
    EXPECT_LE(std::fabs(Wrap(ours.PictureOffset - theirs.PictureOffset)), kFrame + 0.001);
    EXPECT_LE(std::fabs(Wrap(ours.SoundOffset - theirs.SoundOffset)), kFrame);
    EXPECT_NEAR(ours.FirstPicture, theirs.FirstPicture, kFrame + 0.001);

    if (std::string(c.Output) == "mp4" && std::string(c.Input) != "hole.mkv") {
        // Unbroken sound stays unbroken, also from Matroska's millisecond clock: every packet
        // follows the one before by one whole frame.
        const std::vector<double> steps = SoundSteps(out);
        ASSERT_FALSE(steps.empty());
        for (double step : steps)
            EXPECT_NEAR(step, steps.front(), 0.0001) << c.Name;
    }

    if (c.Length > 0) {
        // A cut: both streams last its length, as long as ffmpeg makes them.
        const double video = Span(out, "v:0"), audio = Span(out, "a:0");
        std::printf("%s: video %.3f audio %.3f  ffmpeg video %.3f audio %.3f\n", c.Name, video, audio, Span(ref, "v:0"),
                    Span(ref, "a:0"));
        EXPECT_NEAR(video, c.Length, kFrame + 0.001);
        EXPECT_NEAR(audio, video, 0.1);
        EXPECT_NEAR(audio, Span(ref, "a:0"), kFrame);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, AVSyncTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCase>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
