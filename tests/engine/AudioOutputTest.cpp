// Audio output block by block (sync, framing, resampling, PCM sizes) on a job with a hand-made run
// state, and the start-gap correction of "async" through a whole conversion.
#include <gtest/gtest.h>

#include "tests/engine/OutputBench.h"
#include "tests/engine/RunFixtures.h"

namespace {

using outputbench::TOutputBench;

class AudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TOutputBench::LoadLibraries()) << LoadErrMsg; }

    static size_t Queued(const TOutputStreamInfo& AOutput) { return AVUtilHlpr::av_fifo_can_read(AOutput.Fifo.get()); }
};

// ASamples stereo samples of a quiet tone.
std::vector<uint8_t> Block(int ASamples, int AChannels = 2)
{
    std::vector<uint8_t> b(static_cast<size_t>(ASamples) * AChannels * 2);
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        const int16_t s = static_cast<int16_t>((i / 2) % 200 - 100);
        b[i] = static_cast<uint8_t>(s & 0xff);
        b[i + 1] = static_cast<uint8_t>((s >> 8) & 0xff);
    }
    return b;
}

TEST_F(AudioOutputTest, WholeEncoderFramesLeaveTheQueue)
{
    TOutputBench bench;
    TOutputStreamInfo& os = bench.AddAudio("mp2", 44100, 2);  // 1152 samples: 4608 bytes a frame
    bench.Open();
    std::vector<uint8_t> block(10000);
    bench.Job.OutputAudio(bench.Output(), &os, &bench.Input(), block.data(), 10000);
    EXPECT_EQ(Queued(os), 784u);
    EXPECT_EQ(os.SamplesSent, 2304);
    EXPECT_EQ(os.SyncOpts, 2304);  // sync method 0: from the input clock (0), plus what was encoded
    EXPECT_GT(bench.Job.AudioSize, 0);
    EXPECT_GT(os.OutputPts, 0);
}

TEST_F(AudioOutputTest, SyncMethodZeroFollowsTheInputClockLessTheQueue)
{
    TOutputBench bench;
    TOutputStreamInfo& os = bench.AddAudio("mp2", 44100, 2);
    bench.Open();
    auto block = Block(1000);
    bench.Job.OutputAudio(bench.Output(), &os, &bench.Input(), block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(os.SyncOpts, 0);
    bench.Input().Pts = 1000000;  // one second later
    bench.Job.OutputAudio(bench.Output(), &os, &bench.Input(), block.data(), static_cast<int>(block.size()));
    // 44100 less the 1000 samples queued before this block, plus the one frame encoded from it.
    EXPECT_EQ(os.SyncOpts, 44100 - 1000 + 1152);
    EXPECT_EQ(os.Resampler, nullptr);
}

struct TSyncCase {
    const char* Name;
    int Pending;        // InitialSyncPending before the block
    int Offset;         // samples the input is ahead of the output
    int Samples;        // block length
    size_t Queued;      // bytes queued afterwards (frames of 4608 bytes leave)
    int PendingAfter;
    const char* Message;  // a log line it gives, or ""
};

// Test names and messages show the row by its name.
void PrintTo(const TSyncCase& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class AudioSyncTest : public AudioOutputTest, public ::testing::WithParamInterface<TSyncCase> {};

TEST_P(AudioSyncTest, StartAndLargeCorrections)
{
    const TSyncCase& c = GetParam();
    TOutputBench bench;
    bench.Job.AudioSyncMethod = 1;
    TOutputStreamInfo& os = bench.AddAudio("mp2", 44100, 2);
    bench.Open();
    bench.Input().InitialSyncPending = c.Pending;
    os.SyncOpts = -c.Offset;  // the input clock stands at 0
    auto block = Block(c.Samples);
    bench.Job.OutputAudio(bench.Output(), &os, &bench.Input(), block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(Queued(os), c.Queued);
    EXPECT_EQ(bench.Input().InitialSyncPending, c.PendingAfter);
    if (*c.Message)
        EXPECT_TRUE(bench.HasLog(c.Message)) << testing::PrintToString(bench.Logs);
    else
        EXPECT_TRUE(bench.Logs.empty()) << testing::PrintToString(bench.Logs);
}

const TSyncCase SyncCases[] = {
    {"SmallOffsetIgnored", 1, 40, 400, 1600, 1, ""},
    {"StartPadded", 1, 300, 400, 2800, 0, "1 adding 300 audio samples of silence"},
    {"StartTrimmed", 1, -300, 400, 400, 0, "1 discarding 300 audio samples"},
    {"LaterDriftLeftAlone", 0, 4000, 400, 1600, 0, ""},
    {"LaterLargeDriftCorrected", 0, 5000, 400, (5400 * 4) % 4608, 0, "adding 5000 audio samples of silence"},
    {"BlockWhollyDropped", 1, -500, 400, 0, 1, "discarding 500 audio samples"},
    {"PaddingCappedStaysPending", 1, 100000, 400, 131072 % 4608, 1, "adding 100000 audio samples of silence"},
};
INSTANTIATE_TEST_SUITE_P(Sync, AudioSyncTest, ::testing::ValuesIn(SyncCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(AudioOutputTest, DriftIsCompensatedWithinTheMethodsBound)
{
    TOutputBench bench;
    bench.Job.AudioSyncMethod = 100;
    TOutputStreamInfo& os = bench.AddAudio("mp2", 44100, 2);
    bench.Open();
    bench.Input().InitialSyncPending = 0;
    auto block = Block(400);
    for (int offset : {80, 300}) {
        os.SyncOpts = -offset - static_cast<int64_t>(Queued(os) / 4);
        bench.Job.OutputAudio(bench.Output(), &os, &bench.Input(), block.data(), static_cast<int>(block.size()));
    }
    EXPECT_TRUE(bench.HasLog("1 compensating audio timestamp drift:80.00 compensation:80 in:44100"))
        << testing::PrintToString(bench.Logs);
    EXPECT_TRUE(bench.HasLog("1 compensating audio timestamp drift:300.00 compensation:100 in:44100"))
        << testing::PrintToString(bench.Logs);
    EXPECT_NE(os.Resampler, nullptr);
}

TEST_F(AudioOutputTest, AChannelChangeMakesAResampler)
{
    TOutputBench bench;
    TOutputStreamInfo& os = bench.AddAudio("mp2", 44100, 1);
    bench.Open();
    EXPECT_EQ(os.AudioResample, 0);
    auto block = Block(400);
    bench.Job.OutputAudio(bench.Output(), &os, &bench.Input(), block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(os.AudioResample, 1);
    ASSERT_NE(os.Resampler, nullptr);
    EXPECT_EQ(Queued(os), 800u);  // 400 mono samples
}

TEST_F(AudioOutputTest, ARateChangeMidStreamRemakesTheResampler)
{
    TOutputBench bench;
    TOutputStreamInfo& os = bench.AddAudio("mp2", 48000, 2);
    bench.Open();
    auto block = Block(4410);
    bench.Job.OutputAudio(bench.Output(), &os, &bench.Input(), block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(os.ResamplerInRate, 44100);
    // Upsampling 8 kHz mono by six: the output buffer is sized from what the block can give.
    bench.Input().SampleRate = 8000;
    bench.Input().Channels = 1;
    auto mono = Block(8000, 1);
    bench.Job.OutputAudio(bench.Output(), &os, &bench.Input(), mono.data(), static_cast<int>(mono.size()));
    EXPECT_EQ(os.ResamplerInRate, 8000);
    EXPECT_EQ(os.ResamplerInChannels, 1);
    EXPECT_GT(os.SamplesSent, 48000 - 4608);
}

TEST_F(AudioOutputTest, PcmEncodersTakeTheWholeBlock)
{
    struct {
        const char* codec;
        int64_t bytes;
    } cases[] = {{"pcm_s16le", 4000}, {"pcm_s32le", 8000}, {"pcm_s24le", 6000}, {"pcm_u8", 2000}, {"pcm_mulaw", 2000}};
    for (const auto& c : cases) {
        TOutputBench bench;
        TOutputStreamInfo& os = bench.AddAudio(c.codec, 44100, 2);
        bench.Open();
        auto block = Block(1000);
        bench.Job.OutputAudio(bench.Output(), &os, &bench.Input(), block.data(), static_cast<int>(block.size()));
        EXPECT_EQ(bench.Job.AudioSize, c.bytes) << c.codec;
        EXPECT_EQ(os.SyncOpts, 1000) << c.codec;
        EXPECT_EQ(Queued(os), 0u) << c.codec;
    }
}

TEST_F(AudioOutputTest, TheDrainSendsTheQueuesRemainder)
{
    TOutputBench bench;
    TOutputStreamInfo& os = bench.AddAudio("mp2", 44100, 2);  // pads a short last frame
    bench.Open();
    auto block = Block(1000);
    bench.Job.OutputAudio(bench.Output(), &os, &bench.Input(), block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(bench.Job.AudioSize, 0);
    bench.Job.FlushEncoder(bench.Output(), &os);
    EXPECT_EQ(Queued(os), 0u);
    EXPECT_GT(bench.Job.AudioSize, 0);
    EXPECT_EQ(os.SamplesSent, 1000);
}

struct TClockCase {
    const char* Name;
    const char* Codec;
    int64_t SecondBlockUs;  // input clock at the second block
    double EndSeconds;      // where the written sound ends on the output clock
};

void PrintTo(const TClockCase& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class AudioClockTest : public AudioOutputTest, public ::testing::WithParamInterface<TClockCase> {};

// Two blocks of one mp2 frame (1152 samples) each, the first at 0: the second is stamped where the
// input clock puts it, after a hole too; a clock that steps back does not move the sound back.
TEST_P(AudioClockTest, FramesAreStampedFromTheInputClock)
{
    const TClockCase& c = GetParam();
    TOutputBench bench;
    TOutputStreamInfo& os = bench.AddAudio(c.Codec, 44100, 2);
    bench.Open();
    auto block = Block(1152);
    bench.Job.OutputAudio(bench.Output(), &os, &bench.Input(), block.data(), static_cast<int>(block.size()));
    bench.Input().Pts = c.SecondBlockUs;
    bench.Job.OutputAudio(bench.Output(), &os, &bench.Input(), block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(os.SamplesSent, 2304);
    // The encoder's packets come its start padding earlier than the samples they carry.
    const double padding = os.Encoder->initial_padding / 44100.0;
    EXPECT_NEAR(static_cast<double>(os.OutputPts) * av_q2d(os.Stream->time_base), c.EndSeconds - padding, 0.001);
}

const TClockCase ClockCases[] = {
    {"FramesAfterAHole", "mp2", 1000000, (44100 + 1152) / 44100.0},
    {"WholeBlocksAfterAHole", "pcm_s16le", 1000000, (44100 + 1152) / 44100.0},
    {"AClockSteppingBack", "mp2", 10000, 2304 / 44100.0},
};
INSTANTIATE_TEST_SUITE_P(Clock, AudioClockTest, ::testing::ValuesIn(ClockCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(AudioOutputTest, AsyncFillsAGapAtTheStartOfTheSound)
{
    RUNTEST_REQUIRE_MEDIA();
    testmedia::TTempDir dir;
    const std::string input = dir.File("late.nut");
    // The sound starts half a second after the picture.
    ASSERT_TRUE(testmedia::FFmpeg("-f lavfi -i testsrc=s=160x120:r=25 -f lavfi -i sine=r=44100 -t 2 -ac 2 "
                                  "-af asetpts=PTS+0.5/TB -c:v mjpeg -c:a pcm_s16le -t 2 " +
                                  testmedia::Quote(input)));
    const std::string output = dir.File("filled.avi");
    runtest::TRunner runner(llAll);
    const int index = runner.Add(input, output, "async=1\nacodec=pcm_s16le");
    ASSERT_GE(index, 0) << runner.LastErrMsg;
    ASSERT_TRUE(runner.RunAll(1));
    EXPECT_TRUE(runner.FinishedOf(index)) << runner.AllLogs();
    EXPECT_TRUE(runner.HasLog("adding 22050 audio samples of silence", llInfo)) << runner.AllLogs();
    // 0.5 s of silence, then the 1.5 s of tone the input holds: 2 s of 16-bit stereo sound, as
    // long as the picture (without the correction the sound would be 1.5 s and start too early).
    const std::string sizes = testmedia::FFprobe("-select_streams a -show_entries packet=size -of csv=p=0", output);
    int64_t bytes = 0;
    for (size_t pos = 0; pos < sizes.size();) {
        const size_t eol = sizes.find('\n', pos);
        bytes += std::stoll(sizes.substr(pos, eol - pos));
        pos = eol == std::string::npos ? sizes.size() : eol + 1;
    }
    EXPECT_NEAR(bytes / 4 / 44100.0, 2.0, 0.03);
}

}  // namespace
