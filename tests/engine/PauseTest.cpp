// Pause, resume and stop of running jobs, and the locks a paused job leaves free.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/LogRouting.h"
#include "platform/MainLoop.h"
#include "tests/engine/JobFixtures.h"

using namespace jobtest;
using namespace std::chrono_literals;

namespace {

// A body that reads "packets" until stopped, waiting before each one as the transcoding loop does.
struct TPacketLoop {
    std::atomic<int> Packets{0};
    std::atomic<bool> SawPause{false};

    std::function<void(TCustomFFmpegHlpr&)> Body(TRecorder& ARec, int AJob)
    {
        return [this, &ARec, AJob](TCustomFFmpegHlpr& AHlpr) {
            ARec.Started(AJob);
            while (!AHlpr.StopRequested) {
                // Waiting only after seeing the flag, so the test knows the job is held.
                if (AHlpr.PauseRequested) {
                    SawPause = true;
                    AHlpr.WaitWhilePaused();
                }
                ++Packets;
                std::this_thread::yield();
            }
            AHlpr.Finished = false;
        };
    }
};

bool Eventually(const std::function<bool()>& APredicate)
{
    const auto deadline = std::chrono::steady_clock::now() + WaitLimit;
    while (!APredicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class Pausing : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadLibrariesOnce(); }
    void SetUp() override { Rec.Bind(Conv); }
    TRecorder Rec;
    TTestConverter Conv;
    TPacketLoop Loop;
};

TEST_F(Pausing, APausedJobHoldsNoLockAndStopWakesIt)
{
    TFFmpegHlpr* job = Conv.AddJob(Loop.Body(Rec, 0));
    Conv.Start(1);
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Starts.size() == 1; }));
    Conv.Pause();
    ASSERT_TRUE(Eventually([&] { return Loop.SawPause.load(); }));
    const int atPause = Loop.Packets.load();

    // Every engine lock can be taken from another thread while the job waits.
    std::atomic<bool> tookAll{false};
    std::thread other([&] {
        const bool codec = Conv.CodecLock.try_lock();
        if (codec)
            Conv.CodecLock.unlock();
        std::unique_lock registry(ConverterRegistry().Lock(), std::try_to_lock);
        tookAll = codec && registry.owns_lock();
    });
    other.join();
    EXPECT_TRUE(tookAll);
    EXPECT_EQ(Conv.InputFileCount(), 1);  // EventLock
    EXPECT_LE(Loop.Packets.load(), atPause + 1);

    Conv.Stop();
    job->WaitForRunEnd();
    // The job's end, then the run's final event (every turn given, every job ended).
    EXPECT_EQ(Rec.Read(Rec.Terminations), (std::vector<std::pair<int, bool>>{{0, false}, {-1, true}}));
}

TEST_F(Pausing, ResumeLetsTheJobGoOn)
{
    TFFmpegHlpr* job = Conv.AddJob(Loop.Body(Rec, 0));
    Conv.Start(1);
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Starts.size() == 1; }));
    Conv.Pause();
    ASSERT_TRUE(Eventually([&] { return Loop.SawPause.load(); }));
    const int atPause = Loop.Packets.load();
    Conv.Resume();
    ASSERT_TRUE(Eventually([&] { return Loop.Packets.load() > atPause + 10; }));
    EXPECT_FALSE(job->PauseRequested.load());
    Conv.Stop();
    job->WaitForRunEnd();
}

TEST_F(Pausing, PauseHasNoEffectInTheZeroThreadMode)
{
    bool pausedInside = true;
    Conv.AddJob([&](TCustomFFmpegHlpr& AHlpr) {
        Rec.Started(0);
        Conv.Pause();  // as a handler on the main thread would
        pausedInside = AHlpr.PauseRequested;
        AHlpr.WaitWhilePaused();  // returns at once
        AHlpr.Finished = true;
    });
    Conv.Pause();  // before its turn: no effect either
    Conv.Start(0);
    ASSERT_TRUE(platform::BuiltinMainLoop().RunUntil(
        [&] { return Rec.Read(Rec.Terminations).size() == 2; }, 20000ms));
    EXPECT_FALSE(pausedInside);
    EXPECT_EQ(Rec.Read(Rec.Terminations)[0], std::make_pair(0, true));
}

}  // namespace
