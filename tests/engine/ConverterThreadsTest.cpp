// Calls into the converter while its jobs run and log on worker threads: jobs removed from an
// event handler, outputs set up while other jobs end and clean up, handlers that add and name
// files while other jobs log, and handlers that remove or clear jobs whose runs are in progress.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/LogRouting.h"
#include "engine/ThreadSerial.h"
#include "platform/MainLoop.h"
#include "tests/common/TestMedia.h"
#include "tests/engine/JobFixtures.h"

using namespace jobtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct TThreadsClip : testmedia::TClipMedia {
    TThreadsClip() : TClipMedia("clip.avi", 0.5, "96x72:rate=10", "8000:1") {}
};

class ConverterThreads : public testlibs::TMediaFixture<TThreadsClip> {
protected:
    static const std::string& Input() { return Media().Clip; }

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

// Ends the program with a message when the work it guards has not finished in time: a hang
// between threads cannot be unwound, and a stuck test program must not stall the suite.
class THangGuard {
public:
    THangGuard(const char* AWhat, std::chrono::seconds ALimit)
        : FThread([this, AWhat, ALimit] {
              std::unique_lock lock(FLock);
              if (!FChanged.wait_for(lock, ALimit, [this] { return FDone; })) {
                  std::fprintf(stderr, "hang: %s did not end within %d s\n", AWhat, static_cast<int>(ALimit.count()));
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          })
    {
    }
    ~THangGuard()
    {
        {
            std::lock_guard lock(FLock);
            FDone = true;
        }
        FChanged.notify_all();
        FThread.join();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FDone = false;
    std::thread FThread;
};

// Handlers that add and name a file while other jobs log every line: the probe and the output
// set-up log on the handler's thread, which holds EventLock. On workers each end also starts the
// job it added, so that four jobs keep logging; on the main thread the jobs of a zero-thread run
// add and name files meanwhile.
TEST_F(ConverterThreads, HandlersThatAddAndNameFilesWhileJobsLogNeverHang)
{
    constexpr int Rounds = 30;
    constexpr int MainThreadJobs = Rounds / 2;  // each calls back from its last progress and its end
    TLumoAVConverter workers;
    TLumoAVConverter mainThread;
    std::atomic<int> workerRounds{0};
    std::atomic<int> mainRounds{0};
    std::atomic<int> added{0};
    std::atomic<int> lines{0};
    std::atomic<int> names{0};
    auto addAndName = [this, &added, &names](TLumoAVConverter& AConv) {
        const int index = AConv.AddInputFile(Input(), nullptr);
        if (index >= 0 && AConv.SetOutputFile(index, Dir.File("added" + std::to_string(names++) + ".avi"), nullptr))
            ++added;
        return index;
    };
    auto keepLogging = [&] {
        // Until the main thread's rounds are done (with a bound), each end starts one job more.
        if (workerRounds.fetch_add(1) >= 20 * Rounds || mainRounds >= Rounds)
            return;
        if (addAndName(workers) < 0)
            return;
        try {
            workers.Start(64);  // every listed job is offered a turn: only the new ones take it
        } catch (const FFMpegException&) {
            // A job whose output could not be set refused its turn.
        }
    };
    auto onMainThread = [&] {
        ++mainRounds;
        addAndName(mainThread);
    };
    for (TLumoAVConverter* conv : {&workers, &mainThread}) {
        conv->SetLogLevel(llAll);
        conv->SetProgressInterval(100);
        conv->SetOnLog([&](int, TLogLevel, const std::string&) { ++lines; });
    }
    workers.SetOnProgress([&](int, int, int, int, float, float, int64_t, int) {
        if (workerRounds % 2 == 0)
            addAndName(workers);
    });
    workers.SetOnTerminate([&](int AIndex, bool) {
        if (AIndex >= 0)
            keepLogging();
    });
    mainThread.SetOnProgress([&](int, int, int, int, float, float, int64_t, int) { onMainThread(); });
    mainThread.SetOnTerminate([&](int AIndex, bool) {
        if (AIndex >= 0)
            onMainThread();
    });
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(workers.AddInputFile(Input(), nullptr), i) << workers.LastErrMsg;
        ASSERT_TRUE(workers.SetOutputFile(i, Dir.File("worker" + std::to_string(i) + ".avi"), nullptr));
    }
    for (int i = 0; i < MainThreadJobs; ++i) {
        ASSERT_EQ(mainThread.AddInputFile(Input(), nullptr), i) << mainThread.LastErrMsg;
        ASSERT_TRUE(mainThread.SetOutputFile(i, Dir.File("main" + std::to_string(i) + ".avi"), nullptr));
    }
    auto allEnded = [](TLumoAVConverter& AConv) {
        for (int i = 0; i < AConv.InputFileCount(); ++i)
            if (!AConv.FFmpegHlprs(i)->RunHasEnded())
                return false;
        return true;
    };
    {
        THangGuard guard("handlers that add and name files while jobs log", 120s);
        workers.Start(4);
        mainThread.Start(0);
        platform::BuiltinMainLoop().RunUntil([&] { return mainRounds >= Rounds; }, 110000ms);
        workers.Stop();
        mainThread.Stop();
        while (!allEnded(workers) || !allEnded(mainThread) || platform::BuiltinMainLoop().PendingTimers() > 0)
            platform::BuiltinMainLoop().ProcessMessages(5ms);
    }
    EXPECT_GE(mainRounds.load(), Rounds);
    EXPECT_GE(workerRounds.load(), 4);
    EXPECT_GE(added.load(), Rounds);
    EXPECT_GT(lines.load(), 0);
}

// Reads every call that a program makes to follow another converter's jobs.
int ReadEverything(TLumoAVConverter& AConv)
{
    int running = 0;
    const int count = AConv.InputFileCount();
    for (int i = 0; i < count; ++i) {
        running += AConv.JobState(i).Running ? 1 : 0;
        AConv.FFmpegHlprs(i);
    }
    AConv.NextIndex();
    AConv.PendingCount();
    AConv.FinishedCount();
    AConv.RunNumber();
    AConv.OnLog();
    AConv.ReplacementRecord();
    return running;
}

// Two converters whose handlers read each other's jobs: each handler holds its own converter's
// EventLock while the other converter's handler, on another worker, may be reading this one; the
// main thread reads both meanwhile and adds a file to each, whose probe and set-up raise OnLog on
// the main thread under that converter's EventLock.
TEST_F(ConverterThreads, HandlersThatReadEachOtherNeverHang)
{
    constexpr int Rounds = 100;
    std::atomic<int> reads{0};
    THangGuard guard("two converters whose handlers read each other", 300s);
    for (int round = 0; round < Rounds; ++round) {
        TLumoAVConverter a;
        TLumoAVConverter b;
        std::mutex lock;
        std::condition_variable changed;
        int ends = 0;
        auto crosswise = [&](TLumoAVConverter& AConv, TLumoAVConverter& AOther) {
            TLumoAVConverter* other = &AOther;
            AConv.SetLogLevel(llDebug);
            AConv.SetProgressInterval(100);
            AConv.SetOnLog([&reads, other](int, TLogLevel, const std::string&) {
                ReadEverything(*other);
                ++reads;
            });
            AConv.SetOnProgress([&reads, other](int, int, int, int, float, float, int64_t, int) {
                ReadEverything(*other);
                ++reads;
            });
            AConv.SetOnTerminate([&](int AIndex, bool) {
                if (AIndex < 0)
                    return;
                std::lock_guard l(lock);
                ++ends;
                changed.notify_all();
            });
        };
        crosswise(a, b);
        crosswise(b, a);
        const std::string tag = "r" + std::to_string(round);
        for (TLumoAVConverter* conv : {&a, &b}) {
            const std::string name = tag + (conv == &a ? "a" : "b");
            ASSERT_EQ(conv->AddInputFile(Input(), nullptr), 0) << conv->LastErrMsg;
            ASSERT_TRUE(conv->SetOutputFile(0, Dir.File(name + ".avi"), nullptr)) << conv->LastErrMsg;
        }
        a.Start(1);
        b.Start(1);
        // Added during the run, so never given a turn by it; their empty outputs go with them.
        for (TLumoAVConverter* conv : {&b, &a}) {
            const int index = conv->AddInputFile(Input(), nullptr);
            ASSERT_GE(index, 0) << conv->LastErrMsg;
            conv->SetOutputFile(index, Dir.File(tag + (conv == &a ? "a" : "b") + "-late.avi"), nullptr);
            ReadEverything(conv == &a ? b : a);
        }
        std::unique_lock l(lock);
        while (ends < 2) {
            l.unlock();
            ReadEverything(a);
            ReadEverything(b);
            l.lock();
            changed.wait_for(l, 2ms, [&] { return ends >= 2; });
        }
        l.unlock();
        // The converter destroyed first logs as it frees its jobs, which the other one reports.
        for (TLumoAVConverter* conv : {&a, &b}) {
            conv->SetOnLog(nullptr);
            conv->SetOnProgress(nullptr);
        }
    }
    EXPECT_GT(reads.load(), Rounds);
}

// Calls that fail on a worker thread's handler beside calls that fail on the main thread: each
// thread reads the text of its own call, never the other's.
TEST_F(ConverterThreads, EachThreadReadsTheTextOfItsOwnFailedCall)
{
    TLumoAVConverter conv;
    std::atomic<bool> ended{false};
    std::atomic<int> handlerFailures{0};
    std::atomic<int> handlerMisreads{0};
    std::string handlerMisread;  // the first, written by the handler's thread before ended is set
    conv.SetLogLevel(llDebug);
    conv.SetProgressInterval(100);
    ASSERT_EQ(conv.AddInputFile(Input(), nullptr), 0) << conv.LastErrMsg;
    ASSERT_TRUE(conv.SetOutputFile(0, Dir.File("run.avi"), nullptr)) << conv.LastErrMsg;
    auto failOnWorker = [&](int AIndex) {
        // The job that raised the event runs or has ended: its output cannot be set now.
        if (conv.SetOutputFile(AIndex, Dir.File("never.avi"), nullptr))
            return;
        ++handlerFailures;
        const std::string text = conv.LastErrMsg;
        if (text.rfind("Cannot set the output file of job 0: ", 0) != 0 && handlerMisreads++ == 0)
            handlerMisread = text;
    };
    conv.SetOnLog([&](int AIndex, TLogLevel, const std::string&) {
        if (AIndex == 0 && !ended)
            failOnWorker(AIndex);
    });
    conv.SetOnProgress([&](int AIndex, int, int, int, float, float, int64_t, int) { failOnWorker(AIndex); });
    conv.SetOnTerminate([&](int AIndex, bool) {
        if (AIndex < 0)
            ended = true;
    });
    const std::string missing = Dir.File("missing.avi");
    int mainFailures = 0;
    int mainMisreads = 0;
    std::string mainMisread;
    {
        THangGuard guard("failing calls beside a run", 120s);
        conv.Start(1);
        // At least a few failures after the run has ended, where nothing else writes.
        for (int after = 0; after < 3;) {
            if (ended)
                ++after;
            ASSERT_EQ(conv.AddInputFile(missing, nullptr), -1);
            ++mainFailures;
            const std::string text = conv.LastErrMsg;
            if (text.find(missing) == std::string::npos && mainMisreads++ == 0)
                mainMisread = text;
        }
        ASSERT_TRUE(conv.WaitForJobEnd(0));
    }
    EXPECT_GT(handlerFailures.load(), 0);
    EXPECT_EQ(handlerMisreads.load(), 0) << handlerMisread;
    EXPECT_EQ(mainMisreads, 0) << "of " << mainFailures << ", the first: " << mainMisread;
    EXPECT_NE(conv.LastErrMsg.find(missing), std::string::npos) << conv.LastErrMsg;
}

// A handler that removes or clears a job whose run is in progress on the handler's own thread:
// a wait there could never end, so nothing waits; the text says why, and the job is removed by
// a later call once its run has ended.
enum class TFreeCall { Remove, Clear };
enum class THandler { Progress, Terminate };
struct TInRunCase {
    TFreeCall Call;
    THandler Handler;
    int ThreadCount;  // 2: worker threads; 0: the main thread
};

void PrintTo(const TInRunCase& ARow, std::ostream* AOut)
{
    *AOut << (ARow.Call == TFreeCall::Remove ? "Remove" : "Clear") << "From"
          << (ARow.Handler == THandler::Progress ? "OnProgress" : "OnTerminate") << "On"
          << (ARow.ThreadCount > 0 ? "AWorker" : "TheMainThread");
}

class FreeingInsideTheRun : public ConverterThreads, public ::testing::WithParamInterface<TInRunCase> {};

TEST_P(FreeingInsideTheRun, WaitsForNothingAndSaysWhy)
{
    const TInRunCase c = GetParam();
    TLumoAVConverter conv;
    std::mutex lock;
    std::map<uint64_t, int> ends;  // by job serial
    std::vector<std::string> texts;
    std::vector<bool> results;
    std::atomic<bool> called{false};
    std::atomic<bool> final{false};
    auto freeOwnJob = [&](int AIndex) {
        if (AIndex != 0 || called.exchange(true))
            return;
        const bool done = c.Call == TFreeCall::Remove ? conv.RemoveInputFile(AIndex) : conv.ClearInputFiles();
        std::lock_guard l(lock);
        results.push_back(done);
        texts.push_back(conv.LastErrMsg);
    };
    conv.SetProgressInterval(100);
    conv.SetOnProgress([&](int AIndex, int, int, int, float, float, int64_t, int) {
        if (c.Handler == THandler::Progress)
            freeOwnJob(AIndex);
    });
    conv.SetOnTerminate([&](int AIndex, bool) {
        if (AIndex < 0) {
            final = true;
            return;
        }
        {
            std::lock_guard l(lock);
            ++ends[conv.FFmpegHlprs(AIndex)->Serial];
        }
        if (c.Handler == THandler::Terminate)
            freeOwnJob(AIndex);
    });
    std::vector<uint64_t> serials;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(conv.AddInputFile(Input(), nullptr), i) << conv.LastErrMsg;
        ASSERT_TRUE(conv.SetOutputFile(i, Dir.File("run" + std::to_string(i) + ".avi"), nullptr)) << conv.LastErrMsg;
        serials.push_back(conv.FFmpegHlprs(i)->Serial);
    }
    auto allEnded = [&] {
        for (int i = 0; i < conv.InputFileCount(); ++i)
            if (!conv.FFmpegHlprs(i)->RunHasEnded())
                return false;
        return platform::BuiltinMainLoop().PendingTimers() == 0;
    };
    {
        THangGuard guard("a removal inside the job's own run", 60s);
        conv.Start(c.ThreadCount);
        platform::BuiltinMainLoop().RunUntil([&] { return called && allEnded(); }, 50000ms);
        while (!allEnded())
            platform::BuiltinMainLoop().ProcessMessages(5ms);
    }
    ASSERT_TRUE(called.load());
    {
        std::lock_guard l(lock);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results[0]) << "the job whose run was in progress cannot have gone";
        EXPECT_NE(texts[0].find("still running"), std::string::npos) << texts[0];
        // Job 0 ran once and ended once; job 1 ended once if it ran at all (a clearing may free it
        // before its turn).
        EXPECT_EQ(ends[serials[0]], 1);
        EXPECT_LE(ends[serials[1]], 1);
    }
    ASSERT_GE(conv.InputFileCount(), 1);
    EXPECT_EQ(conv.FFmpegHlprs(0)->Serial, serials[0]);
    // Once the run has ended, a later call removes it.
    if (c.Call == TFreeCall::Remove)
        EXPECT_TRUE(conv.RemoveInputFile(0));
    else
        EXPECT_TRUE(conv.ClearInputFiles());
    EXPECT_TRUE(c.Call == TFreeCall::Remove || conv.LastErrMsg.empty());
    EXPECT_EQ(conv.InputFileCount(), c.Call == TFreeCall::Remove ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, FreeingInsideTheRun,
                         ::testing::Values(TInRunCase{TFreeCall::Remove, THandler::Progress, 2},
                                           TInRunCase{TFreeCall::Remove, THandler::Terminate, 2},
                                           TInRunCase{TFreeCall::Remove, THandler::Progress, 0},
                                           TInRunCase{TFreeCall::Remove, THandler::Terminate, 0},
                                           TInRunCase{TFreeCall::Clear, THandler::Progress, 2},
                                           TInRunCase{TFreeCall::Clear, THandler::Terminate, 2},
                                           TInRunCase{TFreeCall::Clear, THandler::Progress, 0},
                                           TInRunCase{TFreeCall::Clear, THandler::Terminate, 0}),
                         [](const auto& AInfo) { return ::testing::PrintToString(AInfo.param); });

}  // namespace
