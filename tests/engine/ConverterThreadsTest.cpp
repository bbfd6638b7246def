// Calls into the converter while its jobs run and log on worker threads: jobs removed from an
// event handler, and outputs set up while other jobs end and clean up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/LogRouting.h"
#include "engine/ThreadSerial.h"
#include "platform/MainLoop.h"
#include "tests/common/TestMedia.h"
#include "tests/engine/JobFixtures.h"

using namespace jobtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class ConverterThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Input().empty())
            GTEST_SKIP() << "ffmpeg and ffprobe are needed to make the test clip";
        LoadLibrariesOnce();
    }
    static std::string Input() { return ProgramClip(0.5, "96x72:rate=10", "8000:1"); }

    // A hang here is a deadlock between threads that cannot be undone: the program ends.
    static void FailHardUnless(bool AOk, const char* AWhat)
    {
        if (AOk)
            return;
        std::fprintf(stderr, "hang: %s\n", AWhat);
        std::fflush(stderr);
        std::_Exit(1);
    }

    testmedia::TTempDir Dir;
};

TEST_F(ConverterThreads, RemovingAnUnstartedJobFromAHandlerWhileAnotherThreadLogs)
{
    TTestConverter conv;
    conv.AddJob([](TCustomFFmpegHlpr& AHlpr) { AHlpr.Finished = true; });
    ASSERT_EQ(conv.AddInputFile(Input(), nullptr), 1);  // never started: its input is still open

    std::mutex lock;
    std::condition_variable changed;
    bool removed = false;
    bool final = false;
    std::thread logger;
    std::atomic<bool> loggerHoldsRegistry{false};
    bool statistics = false;
    conv.SetOnLog([&](int, TLogLevel, const std::string& AMsg) {
        std::lock_guard l(lock);
        statistics = statistics || AMsg.find("bytes read") != std::string::npos;
        changed.notify_all();
    });
    conv.SetOnTerminate([&](int AIndex, bool) {
        if (AIndex == -1) {
            std::lock_guard l(lock);
            final = true;
            changed.notify_all();
            return;
        }
        // Another thread holds the registry's lock and needs this converter's EventLock, which
        // this handler holds, to report its line.
        logger = std::thread([&] {
            std::lock_guard registry(ConverterRegistry().Lock());
            loggerHoldsRegistry = true;
            conv.DispatchLog(CurrentThreadID(), 1, "a line of another thread");
        });
        while (!loggerHoldsRegistry)
            std::this_thread::yield();
        conv.RemoveInputFile(1);  // closing its input logs the reading statistics
        std::lock_guard l(lock);
        removed = true;
        changed.notify_all();
    });
    conv.Start(1);
    {
        std::unique_lock l(lock);
        FailHardUnless(changed.wait_for(l, 30s, [&] { return removed && final; }), "removal inside a handler");
    }
    logger.join();
    EXPECT_EQ(conv.InputFileCount(), 1);
    // The removed job is freed once the handler's thread has left EventLock.
    std::unique_lock l(lock);
    EXPECT_TRUE(changed.wait_for(l, 30s, [&] { return statistics; })) << "the freed job's clean-up is expected to log";
}

TEST_F(ConverterThreads, AddingFilesWhileJobsEndAndCleanUp)
{
    auto conv = std::make_unique<TLumoAVConverter>();
    std::mutex lock;
    int ended = 0;
    conv->SetOnTerminate([&](int AIndex, bool) {
        std::lock_guard l(lock);
        if (AIndex >= 0)
            ++ended;
    });
    constexpr int Jobs = 4;
    for (int i = 0; i < Jobs; ++i) {
        ASSERT_EQ(conv->AddInputFile(Input(), nullptr), i) << conv->LastErrMsg;
        ASSERT_TRUE(conv->SetOutputFile(i, Dir.File("run" + std::to_string(i) + ".avi"), nullptr)) << conv->LastErrMsg;
    }
    conv->Start(Jobs);
    // The program's Add Files during a batch: each new output is checked against the names of
    // jobs that are ending on their workers meanwhile.
    for (int n = 0; n < 200; ++n) {
        {
            std::lock_guard l(lock);
            if (ended == Jobs)
                break;
        }
        const int index = conv->AddInputFile(Input(), nullptr);
        ASSERT_GE(index, 0) << conv->LastErrMsg;
        ASSERT_TRUE(conv->SetOutputFile(index, Dir.File("late" + std::to_string(n) + ".avi"), nullptr))
            << conv->LastErrMsg;
    }
    for (int i = 0; i < Jobs; ++i)
        conv->FFmpegHlprs(i)->WaitForRunEnd();
    conv.reset();
    for (const auto& entry : fs::directory_iterator(Dir.Path()))
        EXPECT_GT(fs::file_size(entry.path()), 0u) << entry.path();
    EXPECT_EQ(ended, Jobs);
}

}  // namespace
