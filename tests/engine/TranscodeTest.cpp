// Whole runs on the main thread: encoding end to end, the stream mapping, failures of the set-up,
// two-pass statistics files, and damaged inputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/engine/RunFixtures.h"

using namespace runtest;

namespace {

// Returns true at the first message that holds APart anywhere inside it, so the expected phrase
// may have other text around it; an empty list gives false.
bool Contains(const std::vector<std::string>& AErrors, const std::string& APart)
{
    for (const auto& e : AErrors)
        if (e.find(APart) != std::string::npos)
            return true;
    return false;
}

// Each test names its input and output files through Dir.File, so they all sit in this fixture's
// temporary directory.
class Transcode : public testlibs::TMediaFixture<> {
protected:
    testmedia::TTempDir Dir;
};

TEST_F(Transcode, EncodesEveryPictureAndTheWholeSound)
{
    const std::string in = Dir.File("in.mp4"), out = Dir.File("out.avi");
    // B-frames: the decoder and the encoder hold pictures back until they are drained at the end.
    ASSERT_TRUE(testmedia::MakeClip(in, 2, "160x120:rate=25", "44100:2", "-c:v libx264 -bf 3 -c:a aac"));
    TRunner runner;
    // Options are newline-separated key=value lines; bf=2 makes the mpeg4 encoder keep B-frames as
    // well, so both ends hold pictures back until the final drain.
    const int job = runner.Add(in, out, "vcodec=mpeg4\nbf=2\nacodec=mp2");
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_TRUE(runner.FinishedOf(job)) << runner.AllLogs();
    EXPECT_EQ(StreamCodecs(out), "mpeg4,video\nmp2,audio\n");
    // Two seconds at rate 25 give 50 pictures; fewer would mean pictures still held in the decoder
    // or encoder were lost at the end.
    EXPECT_EQ(FrameCount(out, "v:0"), 50);
    EXPECT_NEAR(StreamDuration(out, "a:0"), 2.0, 0.1);
    // A mapping line reads input file.stream -> output file.stream; here both streams keep their
    // index.
    EXPECT_TRUE(runner.HasLog("  Stream #0.0 -> #0.0", llInfo));
    EXPECT_TRUE(runner.HasLog("  Stream #0.1 -> #0.1", llInfo));
}

TEST_F(Transcode, QuietJobsLogNoMapping)
{
    const std::string in = Dir.File("in.avi"), out = Dir.File("out.avi");
    ASSERT_TRUE(testmedia::MakeClip(in, 1, "160x120:rate=25", ""));
    TRunner runner(llQuiet);
    const int job = runner.Add(in, out, "vcodec=copy");
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_TRUE(runner.FinishedOf(job));
    // The runner is built with llQuiet, and the test expects no mapping header to be logged at
    // info level.
    EXPECT_FALSE(runner.HasLog("Stream mapping:", llInfo));
}

// An output whose format takes none of the input's stream types has no stream at all.
TEST_F(Transcode, AnOutputWithoutStreamsFailsTheRun)
{
    const std::string in = Dir.File("in.avi");
    ASSERT_TRUE(testmedia::MakeClip(in, 1, "160x120:rate=25", ""));
    TRunner runner;
    const int job = runner.Add(in, Dir.File("out.wav"));
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    // RunAll still returns true when the job fails; the failure shows only as an unfinished job
    // and an entry in Errors.
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_FALSE(runner.FinishedOf(job));
    EXPECT_TRUE(Contains(runner.Errors, "Output file does not contain any stream"));
    EXPECT_FALSE(std::filesystem::exists(Dir.File("out.wav")));  // left empty, so deleted
}

TEST_F(Transcode, TwoPassStatistics)
{
    const std::string in = Dir.File("in.avi"), prefix = Dir.File("stats");
    ASSERT_TRUE(testmedia::MakeClip(in, 1, "160x120:rate=25", ""));
    {
        TRunner runner;
        const int job = runner.Add(in, Dir.File("pass1.avi"), "vcodec=mpeg4\npass=1\npasslogfile=" + prefix);
        ASSERT_GE(job, 0) << runner.LastErrMsg;
        ASSERT_TRUE(runner.RunAll(0));
        EXPECT_TRUE(runner.FinishedOf(job)) << runner.AllLogs();
    }
    // The test expects the statistics file at the passlogfile prefix followed by "-0.log".
    const std::string log = prefix + "-0.log";
    ASSERT_TRUE(std::filesystem::exists(log));
    std::ifstream f(log);
    int lines = 0;
    for (std::string line; std::getline(f, line);)
        lines += line.rfind("in:", 0) == 0;
    EXPECT_EQ(lines, 25);  // one line per picture, none twice
    TRunner runner;
    // The second pass reads the same prefix that the first pass wrote, so it must run after it.
    const int job = runner.Add(in, Dir.File("pass2.avi"), "vcodec=mpeg4\npass=2\npasslogfile=" + prefix);
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_TRUE(runner.FinishedOf(job)) << runner.AllLogs();
    EXPECT_EQ(FrameCount(Dir.File("pass2.avi"), "v:0"), 25);
}

TEST_F(Transcode, PassTwoWithoutStatisticsFails)
{
    const std::string in = Dir.File("in.avi");
    ASSERT_TRUE(testmedia::MakeClip(in, 1, "160x120:rate=25", ""));
    TRunner runner;
    const int job = runner.Add(in, Dir.File("out.avi"), "vcodec=mpeg4\npass=2\npasslogfile=" + Dir.File("none"));
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_FALSE(runner.FinishedOf(job));
    // With no first pass, the file that pass 2 tries to open is the missing prefix plus "-0.log",
    // and the error names that path.
    EXPECT_TRUE(Contains(runner.Errors, "creat open fail: " + Dir.File("none") + "-0.log"));
}

// The loudest sample of a file's sound, in dB (ffmpeg's volumedetect); 1 when unreadable.
double MaxVolume(const std::string& APath)
{
    std::string out;
    testmedia::Run("ffmpeg -nostdin -hide_banner -i " + testmedia::Quote(APath) +
                       " -af volumedetect -f null - 2>&1 | grep max_volume",
                   &out);
    // 11 is the length of "max_volume:"; stod skips the following blanks and reads a line such as
    // "max_volume: -20.5 dB" as -20.5.
    const auto at = out.find("max_volume:");
    return at == std::string::npos ? 1 : std::stod(out.substr(at + 11));
}

TEST_F(Transcode, VolumeScalesDecodedSound)
{
    const std::string in = Dir.File("in.wav");
    ASSERT_TRUE(testmedia::MakeClip(in, 1, "", "44100:2"));
    const double original = MaxVolume(in);
    // A peak below -6.5 dB leaves room for the +6 dB case to come out without clipping.
    ASSERT_LT(original, -6.5);
    // 256 leaves the sound unchanged, 512 doubles each sample (20·log10 2 ≈ 6.02 dB) and 128
    // halves it (≈ -6.02 dB); the 0.2 tolerance covers the 0.02 rounding.
    for (const auto& [volume, gain] : {std::pair{256, 0.0}, std::pair{512, 6.0}, std::pair{128, -6.0}}) {
        // A failure inside the loop is reported with the volume of the case that caused it.
        SCOPED_TRACE(volume);
        const std::string out = Dir.File("vol" + std::to_string(volume) + ".wav");
        TRunner runner;
        const int job = runner.Add(in, out, "vol=" + std::to_string(volume));
        ASSERT_GE(job, 0) << runner.LastErrMsg;
        ASSERT_TRUE(runner.RunAll(0));
        EXPECT_TRUE(runner.FinishedOf(job));
        EXPECT_NEAR(MaxVolume(out), original + gain, 0.2);
    }
}

// Of two input audio streams the first feeds the output's one audio stream; the second is dropped.
TEST_F(Transcode, TheFirstFreeStreamOfTheTypeIsTheSource)
{
    const std::string in = Dir.File("in.mkv"), out = Dir.File("out.mkv");
    // The file holds stream 0 video, stream 1 a 440 Hz sine and stream 2 an 880 Hz sine.
    ASSERT_TRUE(testmedia::FFmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i "
                                  "sine=frequency=440:duration=1 -f lavfi -i sine=frequency=880:duration=1 -map 0 "
                                  "-map 1 -map 2 -c:v mpeg4 -c:a mp2 " + testmedia::Quote(in)));
    TRunner runner;
    const int job = runner.Add(in, out, "vcodec=copy\nacodec=copy");
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_TRUE(runner.FinishedOf(job));
    EXPECT_TRUE(runner.HasLog("  Stream #0.0 -> #0.0", llInfo));
    EXPECT_TRUE(runner.HasLog("  Stream #0.1 -> #0.1", llInfo));
    // No mapping line may mention input stream 2, so the 880 Hz stream feeds nothing.
    EXPECT_FALSE(runner.HasLog("#0.2", llInfo));
    EXPECT_EQ(StreamCodecs(out), "mpeg4,video\nmp2,audio\n");
}

// A jump of the input's timestamps (two recordings one after the other) is closed up, unless the
// timestamps are to be copied.
TEST_F(Transcode, TimestampDiscontinuities)
{
    const std::string in = Dir.File("in.ts");
    // Two seconds of pictures whose timestamps jump 20 s ahead after the first second.
    ASSERT_TRUE(testmedia::FFmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -vf "
                                  "'setpts=PTS+if(gte(N\\,25)\\,20/TB\\,0)' -vsync passthrough -c:v libx264 -bf 0 " +
                                  testmedia::Quote(in)));
    // This checks that the jump really is in the input file before the two runs are compared.
    ASSERT_GT(testmedia::ProbeDuration(in), 20.0);
    {
        TRunner runner(llAll);
        const int job = runner.Add(in, Dir.File("closed.mkv"), "vcodec=copy");
        ASSERT_GE(job, 0) << runner.LastErrMsg;
        ASSERT_TRUE(runner.RunAll(0));
        EXPECT_TRUE(runner.FinishedOf(job)) << runner.AllLogs();
        EXPECT_TRUE(runner.HasLog("timestamp discontinuity ", llInfo));
        // With the gap closed, the output lasts about the two seconds of real pictures, not the 21
        // or more of the input.
        EXPECT_NEAR(testmedia::ProbeDuration(Dir.File("closed.mkv")), 2.0, 0.2);
    }
    TRunner runner;
    // The job is built in two steps so that CopyTimestamps can be set on TOutputOptions before the
    // output is attached.
    const int job = runner.Converter.AddInputFile(in, nullptr);
    ASSERT_GE(job, 0);
    TOutputOptions opts;
    InitOutputOptions(opts);
    opts.ExtOptions = "vcodec=copy";
    opts.CopyTimestamps = 1;
    ASSERT_TRUE(runner.Converter.SetOutputFile(job, Dir.File("copied.mkv"), &opts)) << runner.Converter.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_TRUE(runner.FinishedOf(job));
    EXPECT_FALSE(runner.HasLog("timestamp discontinuity ", llInfo));
    // With timestamps copied, the 20-second jump stays in the output.
    EXPECT_GT(testmedia::ProbeDuration(Dir.File("copied.mkv")), 20.0);
}

// A damaged input ends its run with an error line, its output written as far as it went, and the
// job not finished.
struct TDamageCase {
    // Name of the row, used in test names.
    const char* Name;
    // Name of the truncated input file inside the temporary directory.
    const char* File;
    // Extra ffmpeg arguments for building the whole clip.
    const char* Extra;
    // Name of the output file; its container differs from the input's in both rows.
    const char* Output;
};

// Test names and messages show the row by its name.
void PrintTo(const TDamageCase& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

// The fixture combines Transcode's temporary directory with one TDamageCase row per instance.
class DamagedInput : public Transcode, public ::testing::WithParamInterface<TDamageCase> {};

TEST_P(DamagedInput, EndsUnfinishedWithAnErrorLine)
{
    const TDamageCase& c = GetParam();
    const std::string whole = Dir.File(std::string("whole-") + c.File), in = Dir.File(c.File);
    ASSERT_TRUE(testmedia::MakeClip(whole, 3, "160x120:rate=25", "44100:2", c.Extra));
    {
        // Only the first half of the whole file is copied; a 100 000-byte clip gives a 50 000-byte
        // input. With +faststart the mp4 index sits at the front, so the cut file can still be
        // opened.
        const auto size = std::filesystem::file_size(whole);
        std::ifstream src(whole, std::ios::binary);
        std::ofstream dst(in, std::ios::binary);
        std::string half(size / 2, '\0');
        src.read(half.data(), static_cast<std::streamsize>(half.size()));
        dst.write(half.data(), static_cast<std::streamsize>(half.size()));
    }
    const std::string out = Dir.File(c.Output);
    TRunner runner;
    const int job = runner.Add(in, out);
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(0));
    EXPECT_FALSE(runner.FinishedOf(job));
    // The damage must not appear as a set-up error; it has to show up only as an llError log line
    // of this job.
    EXPECT_TRUE(runner.Errors.empty());
    bool error = false;
    for (const auto& l : runner.Logs)
        error = error || (l.Index == job && l.Level == llError);
    EXPECT_TRUE(error) << runner.AllLogs();
    // More than 0.3 of the three seconds must have reached the output, so it was written as far as
    // the decoding got.
    EXPECT_GT(testmedia::ProbeDuration(out), 0.3);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedInput,
    ::testing::Values(TDamageCase{"TruncatedMp4", "cut.mp4", "-c:v libx264 -c:a aac -movflags +faststart", "out.avi"},
                      TDamageCase{"TruncatedAvi", "cut.avi", "-c:v mpeg4 -c:a mp2", "out.mkv"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
