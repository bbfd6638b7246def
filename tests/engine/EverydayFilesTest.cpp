// Files people have that are not plain films, converted to every output target: music with its cover
// picture converts to its whole sound, as the same file without a cover does; a film with a cover
// attached converts its own pictures at their size and rate; an animated GIF, whose centisecond
// delays give rates that MPEG-1 does not take, converts at a rate its encoder takes. Each is judged
// against `ffmpeg -threads 1` with the same settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>

#include "tests/engine/RunFixtures.h"
#include "tests/engine/Targets.h"

namespace {

using targets::TTarget;
using testmedia::Quote;

// The record the program hands over for a target.
TOutputOptions TargetOptions(const TTarget& ATarget)
{
    TOutputOptions opts;
    InitOutputOptions(opts);
    opts.Timestamp = 0;
    if (ATarget.Settings)
        ATarget.Settings(opts);
    return opts;
}

// A disc target, whose norm the program leaves to the input's frame rate.
bool IsDiscTarget(const TTarget& ATarget) { return TargetOptions(ATarget).Target > 0; }

// A clip made by ffmpeg from lavfi sources: its row name, file name and arguments.
struct TClip {
    const char* Name;
    const char* File;
    std::string Args;
};

void PrintTo(const TClip& AClip, std::ostream* AOut) { *AOut << AClip.Name; }

// Music as taggers write it: five seconds of sound in ACodec (with its options), and the cover as one
// picture in APicture, marked as attached.
std::string CoverSong(const std::string& ACodec, const std::string& APicture)
{
    return "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=5 -f lavfi -i testsrc2=size=600x600:rate=1:duration=1 "
           "-map 0:a -map 1:v -frames:v 1 -ac 2 -c:a " +
           ACodec + " -c:v " + APicture + " -disposition:v attached_pic -metadata title=Song -metadata artist=Artist";
}

const TClip kMusic[] = {
    {"mp3_jpeg", "Artist - Song.mp3", CoverSong("libmp3lame -b:a 192k", "mjpeg") + " -id3v2_version 3"},
    {"mp3_png", "Artist - Song (png).mp3", CoverSong("libmp3lame -b:a 192k", "png") + " -id3v2_version 3"},
    {"m4a", "01 Song.m4a", CoverSong("aac -b:a 160k", "mjpeg")},
    {"flac", "01 - Song.flac", CoverSong("flac", "mjpeg")},
};

// Films with a cover: an MP4 with cover art beside its track, and a Matroska file with the cover as an
// attached image (made by AttachCover, since an attachment is read from a file).
const char* const kFilm =
    "-f lavfi -i testsrc2=size=1024x576:rate=25:duration=3 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 ";

const TClip kFilms[] = {
    {"mp4", "Film.mp4", "-f lavfi -i testsrc2=size=600x600:rate=1:duration=1 -map 0:v -map 1:a -map 2:v -frames:v:1 1 "
                        "-c:v:0 libx264 -preset ultrafast -c:v:1 mjpeg -disposition:v:1 attached_pic -c:a aac"},
    {"mkv", "Film.mkv", "-c:v libx264 -preset ultrafast -c:a aac"},
};

// Animated GIFs at the rates their delays give: 10, 7 and 6 hundredths of a second a picture.
const TClip kGifs[] = {
    {"gif10", "anim_10.gif", "-f lavfi -i testsrc=size=320x240:rate=10:duration=3"},
    {"gif14", "anim_7cs.gif", "-f lavfi -i testsrc=size=320x240:rate=100/7:duration=3"},
    {"gif17", "anim_6cs.gif", "-f lavfi -i testsrc=size=320x240:rate=50/3:duration=3"},
};

bool AttachCover(const std::string& AFilm, const std::string& AArgs)
{
    const std::string cover = testmedia::Clips().Clip("cover.jpg", [](const std::string& APath) {
        return testmedia::MakeMedia(APath, "-f lavfi -i testsrc2=size=600x600:rate=1 -frames:v 1");
    });
    return !cover.empty() && testmedia::FFmpeg(std::string(kFilm) + AArgs + " -attach " + Quote(cover) +
                                               " -metadata:s:t mimetype=image/jpeg " + Quote(AFilm));
}

std::string Clip(const TClip& AClip, bool AFilm = false)
{
    return testmedia::Clips().Clip(AClip.File, [&](const std::string& APath) {
        if (AFilm && std::string(AClip.Name) == "mkv")
            return AttachCover(APath, AClip.Args);
        return testmedia::MakeMedia(APath, (AFilm ? std::string(kFilm) : std::string()) + AClip.Args);
    });
}

// Whether stream AStream ("v:0") of APath is marked as an attached picture.
bool IsAttachedPicture(const std::string& APath, const std::string& AStream)
{
    return testmedia::FFprobe("-select_streams " + AStream + " -show_entries stream_disposition=attached_pic -of csv=p=0",
                              APath)
               .rfind('1', 0) == 0;
}

// Converts AInput for ATarget at the program's settings into AName plus the target's suffix; the
// output's name, "" when the job did not finish. AJob gets the job's index (-1: not added).
std::string Convert(const TTarget& ATarget, const std::string& AInput, const std::string& AName,
                    runtest::TRunner& ARunner, int* AJob = nullptr)
{
    const std::string out = testmedia::Clips().File(AName + ATarget.Suffix);
    const int job = ARunner.AddJob(AInput, "", out, TargetOptions(ATarget));
    if (AJob)
        *AJob = job;
    if (job < 0 || !ARunner.RunAll(1, std::chrono::seconds(120)) || !ARunner.FinishedOf(job))
        return "";
    return out;
}

// What `ffmpeg -threads 1` makes of AInput with the target's settings and AExtra, beside AOurs; "" on
// a failure.
std::string Reference(const TTarget& ATarget, const std::string& AInput, const std::string& AOurs,
                      const std::string& AExtra = "")
{
    const std::string ref = AOurs + ".ref" + ATarget.Suffix;
    return testmedia::FFmpegConversion(AInput, std::string(ATarget.FFmpegArgs) + " " + AExtra, ref)
               ? ref
               : "";
}

// The first word of a "codec ..." text.
std::string CodecOf(const char* AText)
{
    const std::string text = AText;
    return text.substr(0, text.find(' '));
}

// A file's pictures per second; -1 when unreadable.
double VideoRate(const std::string& APath)
{
    const std::string rate = testmedia::FFprobe("-select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0", APath);
    int num = 0, den = 1;
    return std::sscanf(rate.c_str(), "%d/%d", &num, &den) == 2 && den > 0 ? static_cast<double>(num) / den : -1;
}

// A file's length: the container's duration, or where it records none (SWF), its pictures at ARate.
double Length(const std::string& APath, int AFrames, double ARate)
{
    const double duration = testmedia::ProbeDuration(APath);
    return duration > 0 ? duration : AFrames / ARate;
}

// A row: a target and a clip, named by both.
using TRow = std::tuple<TTarget, TClip>;

std::string RowName(const ::testing::TestParamInfo<TRow>& AInfo)
{
    return std::string(std::get<0>(AInfo.param).Name) + "_" + std::get<1>(AInfo.param).Name;
}

class MusicWithCoverTest : public ::testing::TestWithParam<TRow> {};

// The cover is a still that goes with the sound, not a video of it: every target that takes a file
// without pictures makes the sound alone, its whole length, as ffmpeg converts the sound; a disc
// target, whose norm comes from the pictures' rate, refuses it as it refuses the same song without a
// cover.
TEST_P(MusicWithCoverTest, ConvertsToItsWholeSound)
{
    RUNTEST_REQUIRE_MEDIA();
    const auto& [target, clip] = GetParam();
    const std::string in = Clip(clip);
    ASSERT_FALSE(in.empty());
    ASSERT_TRUE(IsAttachedPicture(in, "v:0")) << "the clip carries no cover";
    runtest::TRunner runner;
    int job = -1;
    const std::string out = Convert(target, in, std::string("cover_") + clip.Name + "_" + target.Name, runner, &job);
    if (IsDiscTarget(target)) {
        EXPECT_LT(job, 0);
        EXPECT_EQ(runner.LastErrMsg, "frame_rate is invalid.");
        return;
    }
    ASSERT_FALSE(out.empty()) << runner.LastErrMsg << "\n" << runner.AllLogs();
    const std::string ref = Reference(target, in, out, "-vn");
    ASSERT_FALSE(ref.empty());

    const testmedia::TProbeView ours = testmedia::ProbeView(out, "codec_type,codec_name,duration", "duration");
    ASSERT_EQ(ours.Streams.size(), 1u) << testmedia::FFprobe("-show_entries stream=codec_type,codec_name", out);
    EXPECT_EQ(ours.Stream("audio", "codec_name"), CodecOf(target.Audio));
    const double length = testmedia::ProbeDuration(out), refLength = testmedia::ProbeDuration(ref);
    std::printf("%s to %s: %.3f s, ffmpeg's sound alone %.3f s\n", clip.Name, target.Name, length, refLength);
    EXPECT_NEAR(length, refLength, 0.02 * refLength);
}

INSTANTIATE_TEST_SUITE_P(Targets, MusicWithCoverTest,
                         ::testing::Combine(::testing::ValuesIn(targets::Targets), ::testing::ValuesIn(kMusic)),
                         RowName);

class FilmWithCoverTest : public ::testing::TestWithParam<TRow> {};

// The film's pictures, never its cover's: the size, pictures and length of ffmpeg's conversion.
TEST_P(FilmWithCoverTest, ConvertsTheFilmsOwnPictures)
{
    RUNTEST_REQUIRE_MEDIA();
    const auto& [target, clip] = GetParam();
    const std::string in = Clip(clip, true);
    ASSERT_FALSE(in.empty());
    ASSERT_TRUE(IsAttachedPicture(in, "v:1")) << "the clip carries no cover";
    runtest::TRunner runner;
    const std::string out = Convert(target, in, std::string("film_") + clip.Name + "_" + target.Name, runner);
    ASSERT_FALSE(out.empty()) << runner.LastErrMsg << "\n" << runner.AllLogs();
    const std::string ref = Reference(target, in, out);
    ASSERT_FALSE(ref.empty());

    const char* entries = "codec_type,codec_name,width,height,nb_read_frames";
    const testmedia::TProbeView ours = testmedia::ProbeView(out, entries, "duration", true);
    const testmedia::TProbeView theirs = testmedia::ProbeView(ref, entries, "duration", true);
    EXPECT_EQ(ours.Stream("video", "width") + "x" + ours.Stream("video", "height"),
              theirs.Stream("video", "width") + "x" + theirs.Stream("video", "height"));
    EXPECT_EQ(ours.Stream("audio", "codec_name"), CodecOf(target.Audio));
    const double frames = testmedia::TProbeView::Number(ours.Stream("video", "nb_read_frames"));
    const double refFrames = testmedia::TProbeView::Number(theirs.Stream("video", "nb_read_frames"));
    const double length = Length(out, static_cast<int>(frames), VideoRate(out));
    const double refLength = Length(ref, static_cast<int>(refFrames), VideoRate(ref));
    std::printf("%s to %s: %.0f pictures, %.3f s; ffmpeg %.0f, %.3f s\n", clip.Name, target.Name, frames, length,
                refFrames, refLength);
    EXPECT_NEAR(frames, refFrames, 0.02 * refFrames);
    EXPECT_NEAR(length, refLength, 0.02 * refLength);
}

INSTANTIATE_TEST_SUITE_P(Targets, FilmWithCoverTest,
                         ::testing::Combine(::testing::ValuesIn(targets::Targets), ::testing::ValuesIn(kFilms)),
                         RowName);

class AnimatedGifTest : public ::testing::TestWithParam<TRow> {};

// Every target opens its encoder at a rate it takes, and the GIF keeps its pictures and length: as
// many as ffmpeg's conversion at our output's rate gives (ffmpeg itself keeps the GIF's rate, which
// MPEG-1 refuses), within 2 % and the last picture's span. A picture is repeated when the next one
// comes, so at a higher output rate the last one fills one frame where ffmpeg fills its whole span.
TEST_P(AnimatedGifTest, ConvertsAtARateTheEncoderTakes)
{
    RUNTEST_REQUIRE_MEDIA();
    const auto& [target, clip] = GetParam();
    const std::string in = Clip(clip);
    ASSERT_FALSE(in.empty());
    runtest::TRunner runner;
    const std::string out = Convert(target, in, std::string(clip.Name) + "_" + target.Name, runner);
    ASSERT_FALSE(out.empty()) << runner.LastErrMsg << "\n" << runner.AllLogs();
    EXPECT_FALSE(runner.HasLog("", llError)) << runner.AllLogs();
    const double rate = VideoRate(out), gifRate = VideoRate(in);
    ASSERT_GT(rate, 0);
    ASSERT_GT(gifRate, 0);
    const std::string ref = Reference(target, in, out, "-r " + std::to_string(rate) + " -fps_mode cfr");
    ASSERT_FALSE(ref.empty());

    const int frames = runtest::FrameCount(out, "v:0"), refFrames = runtest::FrameCount(ref, "v:0");
    const double length = Length(out, frames, rate), refLength = Length(ref, refFrames, rate);
    std::printf("%s to %s at %.3f fps: %d pictures, %.3f s; ffmpeg %d, %.3f s\n", clip.Name, target.Name, rate, frames,
                length, refFrames, refLength);
    const double lastSpan = std::max(0.0, rate / gifRate - 1);  // frames the last picture may not fill
    EXPECT_NEAR(frames, refFrames, std::max(1.0, 0.02 * refFrames) + lastSpan);
    EXPECT_NEAR(length, refLength, 0.02 * refLength + (1 + lastSpan) / rate);
}

INSTANTIATE_TEST_SUITE_P(Targets, AnimatedGifTest,
                         ::testing::Combine(::testing::ValuesIn(targets::Targets), ::testing::ValuesIn(kGifs)),
                         RowName);

}  // namespace
