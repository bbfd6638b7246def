// Real runs on worker threads: several jobs at once give what they give one by one, a stop ends a
// run with its output finished, a pause loses or repeats no packet. Also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <thread>

#include "tests/engine/RunFixtures.h"

using namespace runtest;
using namespace std::chrono_literals;

namespace {

// Every packet of a file: stream, timestamps and a hash of its data (containers such as Matroska
// write a random identifier, so the files themselves differ from run to run).
std::string Packets(const std::string& APath)
{
    return testmedia::FFprobe("-show_data_hash MD5 -show_entries packet=stream_index,pts,dts,data_hash -of csv=p=0",
                              APath);
}

struct TThreadsClip : testmedia::TClipMedia {
    TThreadsClip() : TClipMedia("in.mp4", 2, "160x120:rate=25", "44100:2", "-c:v libx264 -bf 2 -c:a aac") {}
};

class TranscodeThreads : public testlibs::TMediaFixture<TThreadsClip> {
protected:
    static const std::string& In() { return Media().Clip; }
    testmedia::TTempDir Dir;
};

// The jobs of one batch: encodes and copies into different containers.
const char* const Outputs[] = {"a.avi", "b.mkv", "c.avi", "d.mkv"};
const char* const Options[] = {"vcodec=mpeg4\nacodec=mp2", "vcodec=copy\nacodec=copy", "s=96x72\nacodec=mp2",
                               "vcodec=copy\nan=1"};

// Each mode, with every job at once or fewer threads than jobs, gives the files that the jobs
// give one by one; every job finishes and the run's final termination comes once.
class Batch : public TranscodeThreads, public ::testing::WithParamInterface<int> {
protected:
    // The files the jobs give one by one, made once for every mode.
    static std::vector<std::string>& Singles()
    {
        static std::vector<std::string> singles;
        return singles;
    }
    void MakeSingles()
    {
        if (!Singles().empty())
            return;
        for (int i = 0; i < 4; ++i) {
            TRunner single;
            const std::string out = Dir.File(std::string("single-") + Outputs[i]);
            const int job = single.Add(In(), out, Options[i]);
            ASSERT_GE(job, 0) << single.LastErrMsg;
            ASSERT_TRUE(single.RunAll(0));
            ASSERT_TRUE(single.FinishedOf(job)) << single.AllLogs();
            Singles().push_back(Packets(out));
        }
    }
};

TEST_P(Batch, MatchesJobsRunOneByOne)
{
    const int threads = GetParam();
    ASSERT_NO_FATAL_FAILURE(MakeSingles());
    TRunner batch;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(batch.Add(In(), Dir.File(Outputs[i]), Options[i]), i) << batch.LastErrMsg;
    ASSERT_TRUE(batch.RunAll(threads));
    ASSERT_TRUE(batch.WaitForFinal());
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(Outputs[i]);
        EXPECT_TRUE(batch.FinishedOf(i));
        const std::string& single = Singles()[i];
        EXPECT_FALSE(single.empty());
        EXPECT_TRUE(Packets(Dir.File(Outputs[i])) == single);
    }
    std::lock_guard lock(batch.FLock);
    EXPECT_EQ(batch.FinalTerminations, 1);
}

INSTANTIATE_TEST_SUITE_P(Threads, Batch, ::testing::Values(0, 2, 4),
                         [](const auto& AInfo) { return "Threads" + std::to_string(AInfo.param); });

TEST_F(TranscodeThreads, StopEndsTheRunWithTheTrailerWritten)
{
    const std::string out = Dir.File("stopped.mkv");
    TRunner runner;
    runner.Converter.SetProgressInterval(50);
    // Read at the input's own pace, so the run is still going when the stop comes.
    const int job = runner.Add(In(), out, "vcodec=mpeg4\nacodec=mp2", "re=1");
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    runner.Converter.Start(1);
    ASSERT_TRUE(runner.WaitForProgress(job));
    runner.Converter.Stop();
    ASSERT_TRUE(runner.WaitForTerminations(1));
    EXPECT_FALSE(runner.FinishedOf(job));
    const double seconds = testmedia::ProbeDuration(out);
    EXPECT_GT(seconds, 0.0);
    EXPECT_LT(seconds, 1.9);
    EXPECT_GT(FrameCount(out, "v:0"), 0);  // the file plays: header, packets and trailer are there
}

TEST_F(TranscodeThreads, PauseAndResumeLoseNoPacket)
{
    const std::string whole = Dir.File("whole.mkv"), paused = Dir.File("paused.mkv");
    {
        TRunner runner;
        const int job = runner.Add(In(), whole, "vcodec=copy\nacodec=mp2");
        ASSERT_GE(job, 0);
        ASSERT_TRUE(runner.RunAll(1));
        ASSERT_TRUE(runner.FinishedOf(job));
    }
    TRunner runner;
    runner.Converter.SetProgressInterval(50);
    const int job = runner.Add(In(), paused, "vcodec=copy\nacodec=mp2", "re=1");
    ASSERT_GE(job, 0) << runner.LastErrMsg;
    runner.Converter.Start(1);
    ASSERT_TRUE(runner.WaitForProgress(job));
    runner.Converter.Pause();
    std::this_thread::sleep_for(300ms);
    runner.Converter.Resume();
    ASSERT_TRUE(runner.WaitForTerminations(1));
    EXPECT_TRUE(runner.FinishedOf(job)) << runner.AllLogs();
    EXPECT_EQ(PacketCount(paused, "v:0"), PacketCount(whole, "v:0"));
    EXPECT_EQ(PacketCount(paused, "a:0"), PacketCount(whole, "a:0"));
    EXPECT_EQ(PacketCount(paused, "v:0"), PacketCount(In(), "v:0"));
}

}  // namespace
