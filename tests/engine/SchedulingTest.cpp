// Turns, terminations and the final event of a run, on worker threads and on the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "engine/ThreadSerial.h"
#include "platform/MainLoop.h"
#include "tests/common/RowNames.h"
#include "tests/engine/JobFixtures.h"

using namespace jobtest;
using namespace std::chrono_literals;

namespace {

// Fixture that gives every test a fresh recorder bound to a fresh converter. Rec is declared
// before Conv, so Conv is destroyed first and the recorder still exists for any event the
// converter raises while it is torn down.
class Scheduling : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadLibrariesOnce(); }
    // Binding happens before any job is added, so the recorder sees every start, log and
    // termination from the first Start on.
    void SetUp() override { Rec.Bind(Conv); }

    // Pumps the built-in main loop until APredicate (under the recorder's lock) holds.
    bool PumpUntil(const std::function<bool()>& APredicate)
    {
        // The predicate runs under Rec.FLock because worker threads may append to the recorder's
        // vectors while the main loop pumps. RunUntil gives up after WaitLimit, converted to
        // milliseconds, and returns whether the predicate came true.
        return platform::BuiltinMainLoop().RunUntil(
            [&] {
                std::lock_guard lock(Rec.FLock);
                return APredicate();
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(WaitLimit));
    }

    // Waits for the run end of each job still listed, from index 0 to InputFileCount() - 1. This
    // lets worker threads finish before the test reads job fields or the fixture is destroyed.
    void WaitForAllRuns()
    {
        for (int i = 0; i < Conv.InputFileCount(); ++i)
            Conv.FFmpegHlprs(i)->WaitForRunEnd();
    }

    TRecorder Rec;
    TTestConverter Conv;
};

// Keeps the job numbers in the order the starts were recorded. An empty list gives an empty
// result.
std::vector<int> StartedJobs(const std::vector<TRecorder::TStart>& AStarts)
{
    std::vector<int> jobs;
    for (const auto& s : AStarts)
        jobs.push_back(s.Job);
    return jobs;
}

// Five gated jobs and three workers. Start(3) starts jobs 0, 1 and 2. Releasing job 1 makes job 3
// the fourth start. Releasing the rest lets job 4 start and every job end with a true flag,
// followed by the final event (-1, true).
TEST_F(Scheduling, ThreeWorkersOverFiveJobsEachEndStartsTheNext)
{
    for (int i = 0; i < 5; ++i)
        Conv.AddJob(Rec.Gated(i));
    Conv.Start(3);
    // The first three starts arrive from separate workers in any order.
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Starts.size() == 3; }));
    // Nothing has ended, so nothing more can have started.
    auto first = StartedJobs(Rec.Read(Rec.Starts));
    // The sort is needed because worker start order is not fixed, only the set of jobs.
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<int>{0, 1, 2}));

    // Job 1 is released rather than job 0 to show that any end passes the turn on, and that the
    // turn goes to the next unstarted job, 3.
    Rec.Release(1);
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Starts.size() == 4; }));
    EXPECT_EQ(Rec.Read(Rec.Starts)[3].Job, 3);
    for (int i : {0, 2, 3, 4})
        Rec.Release(i);
    // The final event carries job -1 and is the last termination recorded.
    ASSERT_TRUE(Rec.WaitFor([&] { return !Rec.Terminations.empty() && Rec.Terminations.back().first == -1; }));
    WaitForAllRuns();

    const auto terms = Rec.Read(Rec.Terminations);
    // The six terminations are five job ends plus one final event, which must come after all of
    // them.
    ASSERT_EQ(terms.size(), 6u);
    std::vector<int> ended;
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(terms[i].second);
        ended.push_back(terms[i].first);
    }
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(terms[5], std::make_pair(-1, true));

    // Each job ran on its own worker thread, whose serial the job recorded and kept.
    std::set<uint32_t> threads;
    for (const auto& s : Rec.Read(Rec.Starts)) {
        EXPECT_NE(s.ThreadID, CurrentThreadID());
        EXPECT_EQ(Conv.FFmpegHlprs(s.Job)->ThreadID.load(), s.ThreadID);
        threads.insert(s.ThreadID);
    }
    // Five distinct thread IDs show that no worker thread is reused for a second job, even though
    // only three run at a time.
    EXPECT_EQ(threads.size(), 5u);
}

// The scheduling counters as a run moves them: turns given at Start, one more per end, and what
// ClearInputFiles leaves.
TEST_F(Scheduling, TheCountersFollowTheRunAndClearInputFiles)
{
    // These are the values before any Start: no next index, no threads, no pending or finished
    // jobs, and run number 0.
    EXPECT_EQ(Conv.NextIndex(), -1);
    EXPECT_EQ(Conv.RunThreadCount(), 0);
    EXPECT_EQ(Conv.PendingCount(), 0);
    EXPECT_EQ(Conv.FinishedCount(), 0);
    EXPECT_EQ(Conv.RunNumber(), 0u);
    for (int i = 0; i < 3; ++i)
        Conv.AddJob(Rec.Gated(i));
    Conv.Start(2);
    // Three jobs with two turns: jobs 0 and 1 start, the next index is 2, and 3 - 2 = 1 job is
    // pending.
    EXPECT_EQ(Conv.NextIndex(), 2);
    EXPECT_EQ(Conv.PendingCount(), 1);
    EXPECT_EQ(Conv.FinishedCount(), 0);
    EXPECT_EQ(Conv.RunThreadCount(), 2);
    EXPECT_EQ(Conv.RunNumber(), 1u);

    // The end of job 0 gives job 2 its turn, both under the event lock the counters are read under.
    Rec.Release(0);
    // Job 2's start is the sign that job 0's end has been handled. At that point the next index is
    // 3, none are pending and one has finished.
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Starts.size() == 3; }));
    EXPECT_EQ(Conv.NextIndex(), 3);
    EXPECT_EQ(Conv.PendingCount(), 0);
    EXPECT_EQ(Conv.FinishedCount(), 1);

    for (int i : {1, 2})
        Rec.Release(i);
    ASSERT_TRUE(Rec.WaitFor([&] { return !Rec.Terminations.empty() && Rec.Terminations.back().first == -1; }));
    WaitForAllRuns();
    EXPECT_EQ(Conv.FinishedCount(), 3);
    // The count of ends covers the jobs in the list only: freeing them takes their ends out.
    Conv.ClearInputFiles();
    // After clearing, the thread and finished counts drop to 0, while NextIndex stays 3 and
    // RunNumber stays 1.
    EXPECT_EQ(Conv.RunThreadCount(), 0);
    EXPECT_EQ(Conv.NextIndex(), 3);
    EXPECT_EQ(Conv.PendingCount(), 0);
    EXPECT_EQ(Conv.FinishedCount(), 0);
    EXPECT_EQ(Conv.RunNumber(), 1u);
}

// Parameterized over non-positive thread counts. Both 0 and -2 are expected to run the jobs on the
// main thread through timers.
class ZeroThreadMode : public Scheduling, public ::testing::WithParamInterface<int> {};

TEST_P(ZeroThreadMode, RunsJobsOneByOneOnTheMainThread100msApart)
{
    for (int i = 0; i < 3; ++i)
        Conv.AddJob(Rec.Quick(i));
    // Taken before Start, which arms the first timer: a slow return from Start must not
    // shorten the measured wait.
    const auto started = TRecorder::TClock::now();
    Conv.Start(GetParam());
    EXPECT_TRUE(Rec.Read(Rec.Starts).empty());  // the first turn comes from a timer
    // Timers fire only while the main loop is pumped, so without PumpUntil no job would ever
    // start.
    ASSERT_TRUE(PumpUntil([&] { return !Rec.Terminations.empty() && Rec.Terminations.back().first == -1; }));

    const auto starts = Rec.Read(Rec.Starts);
    const auto ends = Rec.Read(Rec.Ends);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(StartedJobs(starts), (std::vector<int>{0, 1, 2}));
    // The first start waits for its timer: at least 99 ms from just before Start.
    EXPECT_GE(starts[0].At - started, 99ms);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(starts[i].ThreadID, CurrentThreadID());
        EXPECT_EQ(Conv.FFmpegHlprs(static_cast<int>(i))->ThreadID.load(), CurrentThreadID());
        if (i > 0) {
            // ends[i - 1].second is the time job i - 1 ended. Each following start must come at
            // least 99 ms later.
            EXPECT_GE(starts[i].At - ends[i - 1].second, 99ms);
        }
    }
    EXPECT_EQ(Rec.Read(Rec.Terminations),
              (std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {2, true}, {-1, true}}));
}

// The test names come from the parameter spelled by rownames::Spelled, one for 0 and one for -2.
INSTANTIATE_TEST_SUITE_P(Counts, ZeroThreadMode, ::testing::Values(0, -2),
                         [](const auto& AInfo) { return "Threads" + rownames::Spelled(std::to_string(AInfo.param)); });

// Two of four gated jobs run when Stop comes. Both end with a false flag, jobs 2 and 3 never
// start, and no (-1, ...) final event follows.
TEST_F(Scheduling, StopWithUnstartedJobsGivesNoFinalEvent)
{
    for (int i = 0; i < 4; ++i)
        Conv.AddJob(Rec.Gated(i));
    Conv.Start(2);
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Starts.size() == 2; }));
    Conv.Stop();
    // The wait is for exactly two terminations, because a final event would make a third.
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Terminations.size() == 2; }));
    WaitForAllRuns();
    auto terms = Rec.Read(Rec.Terminations);
    std::sort(terms.begin(), terms.end());
    EXPECT_EQ(terms, (std::vector<std::pair<int, bool>>{{0, false}, {1, false}}));
    EXPECT_EQ(Rec.Read(Rec.Starts).size(), 2u);
}

// A Stop before Start makes the later Start do nothing at all. The second half uses a separate
// recorder and converter to show that a Start after a finished run is also a quiet no-op.
TEST_F(Scheduling, StopBeforeStartAndASecondStartRaiseNothing)
{
    for (int i = 0; i < 2; ++i)
        Conv.AddJob(Rec.Quick(i));
    Conv.Stop();
    EXPECT_NO_THROW(Conv.Start(2));
    EXPECT_TRUE(Rec.Read(Rec.Starts).empty());
    EXPECT_TRUE(Rec.Read(Rec.Terminations).empty());

    TRecorder second;
    TTestConverter conv2;
    second.Bind(conv2);
    conv2.AddJob(second.Quick(0));
    conv2.Start(1);
    // For one job, two terminations are expected: the job's own end and the final event.
    ASSERT_TRUE(second.WaitFor([&] { return second.Terminations.size() == 2; }));
    conv2.FFmpegHlprs(0)->WaitForRunEnd();
    EXPECT_NO_THROW(conv2.Start(1));
    EXPECT_EQ(second.Read(second.Starts).size(), 1u);
    EXPECT_EQ(second.Read(second.Terminations).size(), 2u);
}

// Neither a worker Start nor a zero-thread Start arms anything when the list is empty.
// ProcessMessages handles no message in 150 ms.
TEST_F(Scheduling, StartWithoutJobsDoesNothing)
{
    Conv.Start(3);
    Conv.Start(0);
    EXPECT_EQ(platform::BuiltinMainLoop().ProcessMessages(150ms), 0);
    EXPECT_TRUE(Rec.Read(Rec.Terminations).empty());
}

TEST_F(Scheduling, WorkerJobWithoutOutputRefusesAndStopsTheChain)
{
    // The false argument makes this job the one that the test name calls "without output". Start
    // then throws when it reaches this job.
    TFFmpegHlpr* job0 = Conv.AddJob(Rec.Quick(0), false);
    Conv.AddJob(Rec.Quick(1));
    Conv.AddJob(Rec.Quick(2));
    try {
        Conv.Start(1);
        FAIL() << "no exception";
    } catch (const FFMpegException& e) {
        EXPECT_STREQ(e.what(), "Must supply at least one output file");
    }
    // The refused job is terminated with a false flag. Jobs 1 and 2 never start, so the chain
    // stops at the first job.
    EXPECT_EQ(Rec.Read(Rec.Terminations), (std::vector<std::pair<int, bool>>{{0, false}}));
    EXPECT_TRUE(Rec.Read(Rec.Starts).empty());
    EXPECT_EQ(job0->ThreadID.load(), 0u);
    EXPECT_TRUE(job0->RunHasEnded());  // its clean-up ran once EventLock was left
    // The refused job keeps ThreadID 0 and has ended, so a later direct Start returns nullptr.
    EXPECT_EQ(job0->Start(true, tpNormal), nullptr);  // a later turn is refused without a word
}

TEST_F(Scheduling, ZeroThreadJobWithoutOutputRaisesFromTheTimerAndTheNextStillRuns)
{
    Conv.AddJob(Rec.Quick(0), false);
    Conv.AddJob(Rec.Quick(1));
    Conv.Start(0);
    std::string raised;
    try {
        // The predicate never holds, so RunUntil returns only through the exception from the timer
        // or after 2000 ms.
        platform::BuiltinMainLoop().RunUntil([] { return false; }, 2000ms);
    } catch (const FFMpegException& e) {
        raised = e.what();
    }
    EXPECT_EQ(raised, "Must supply at least one output file");
    // The exception ended the first pump, so pumping again lets job 1's timer fire. The expected
    // count of three is job 0's refusal, job 1's end and the final event.
    ASSERT_TRUE(PumpUntil([&] { return Rec.Terminations.size() == 3; }));
    EXPECT_EQ(Rec.Read(Rec.Terminations),
              (std::vector<std::pair<int, bool>>{{0, false}, {1, true}, {-1, true}}));
    EXPECT_EQ(StartedJobs(Rec.Read(Rec.Starts)), (std::vector<int>{1}));
}

TEST_F(Scheduling, RemoveInputFileRenumbersTheJobsBehind)
{
    // The bodies built here log "job N" with their creation number and mark themselves finished.
    auto logAs = [this](int AJob) {
        return [this, AJob](TCustomFFmpegHlpr& AHlpr) {
            Rec.Started(AJob);
            AHlpr.Log(1, "job " + std::to_string(AJob));
            AHlpr.Finished = true;
        };
    };
    Conv.AddJob(logAs(0));
    Conv.AddJob(logAs(1));
    TFFmpegHlpr* job2 = Conv.AddJob(logAs(2));
    // Removing position 1 moves job 2 to position 1 and updates its Index field.
    Conv.RemoveInputFile(1);
    ASSERT_EQ(Conv.InputFileCount(), 2);
    EXPECT_EQ(Conv.FFmpegHlprs(1), job2);
    EXPECT_EQ(job2->Index, 1);
    // With two jobs left, 2 and -1 are both out of range and throw std::out_of_range.
    EXPECT_THROW(Conv.RemoveInputFile(2), std::out_of_range);
    EXPECT_THROW(Conv.FFmpegHlprs(-1), std::out_of_range);

    Conv.Start(2);
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Terminations.size() == 3; }));
    WaitForAllRuns();
    bool seen = false;
    for (const auto& log : Rec.Read(Rec.Logs))
        if (log.Msg == "job 2") {
            // The log reports the job's current position, 1, while the message still names
            // creation number 2. The call Log(1, ...) arrives as llInfo.
            EXPECT_EQ(log.Index, 1);
            EXPECT_EQ(log.Level, llInfo);
            seen = true;
        }
    EXPECT_TRUE(seen);
}

// What a program reads of a job and its wait for a job's end, through the converter, across a
// run on worker threads.
TEST_F(Scheduling, JobStateAndWaitForJobEndFollowTheRun)
{
    // -1 means the handler has not run yet. 0 or 1 is what WaitForJobEnd returned inside it.
    std::atomic<int> waitedInHandler{-1};
    // The handler runs during job 1's log call while job 0 is still held at its gate. Per the
    // message below, the wait must return false instead of blocking.
    Conv.SetOnLog([&](int, TLogLevel, const std::string& AMsg) {
        if (AMsg == "ask")
            waitedInHandler = Conv.WaitForJobEnd(0) ? 1 : 0;  // job 0 is held at its gate meanwhile
    });
    Conv.AddJob(Rec.Gated(0));
    Conv.AddJob([&](TCustomFFmpegHlpr& AHlpr) {
        AHlpr.Log(0, "ask");
        Rec.Started(1);
        AHlpr.Finished = true;
    });
    Conv.AddJob(Rec.Gated(2));
    // A job that has never started already counts as ended and is not running.
    const TJobState idle = Conv.JobState(0);
    EXPECT_FALSE(idle.Running);
    EXPECT_TRUE(idle.RunHasEnded);
    EXPECT_FALSE(idle.StopRequested);
    EXPECT_FALSE(idle.Finished);

    Conv.Start(2);
    // Job 1 asked from inside its log handler and ended; its end gave job 2 the turn.
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Starts.size() == 3; }));
    EXPECT_EQ(waitedInHandler.load(), 0) << "a handler cannot wait for a run: every run needs its lock to end";
    const TJobState running = Conv.JobState(0);
    EXPECT_TRUE(running.Running);
    EXPECT_FALSE(running.RunHasEnded);
    EXPECT_FALSE(running.StopRequested);
    EXPECT_FALSE(running.Finished);
    // Job 1 ended before job 2's start was seen, so the wait returns true.
    EXPECT_TRUE(Conv.WaitForJobEnd(1));
    const TJobState ended = Conv.JobState(1);
    EXPECT_FALSE(ended.Running);
    EXPECT_TRUE(ended.RunHasEnded);
    EXPECT_TRUE(ended.StopRequested) << "an ended job refuses any later turn";
    EXPECT_TRUE(ended.Finished);

    Rec.Release(0);
    EXPECT_TRUE(Conv.WaitForJobEnd(0));
    EXPECT_TRUE(Conv.JobState(0).RunHasEnded);
    EXPECT_TRUE(Conv.JobState(0).Finished);

    // Stop marks the gated job 2 at once. Its run then ends with Finished false.
    Conv.Stop();
    EXPECT_TRUE(Conv.JobState(2).StopRequested);
    EXPECT_TRUE(Conv.WaitForJobEnd(2));
    const TJobState stopped = Conv.JobState(2);
    EXPECT_FALSE(stopped.Running);
    EXPECT_TRUE(stopped.RunHasEnded);
    EXPECT_FALSE(stopped.Finished);
    // Index 3 is one past the last of three jobs.
    EXPECT_THROW(Conv.JobState(3), std::out_of_range);
    EXPECT_THROW(Conv.WaitForJobEnd(-1), std::out_of_range);
}

// Start(0) arms one timer for the single job. Removing that job must cancel the timer, so nothing
// fires in 150 ms.
TEST_F(Scheduling, RemovingAJobCancelsItsPendingStartTimer)
{
    Conv.AddJob(Rec.Quick(0));
    Conv.Start(0);
    ASSERT_EQ(platform::BuiltinMainLoop().PendingTimers(), 1);
    Conv.RemoveInputFile(0);
    EXPECT_EQ(platform::BuiltinMainLoop().PendingTimers(), 0);
    EXPECT_EQ(platform::BuiltinMainLoop().ProcessMessages(150ms), 0);
    EXPECT_TRUE(Rec.Read(Rec.Starts).empty());
}

// Terminations report positions at the time of removal: 2 first, then 0. The former job 1, now at
// position 0, is still released through its creation number. Its end reports position 0, and only
// then does the final event come.
TEST_F(Scheduling, RemovingJobsDuringARunGivesOneFinalEventAfterTheLastEnd)
{
    for (int i = 0; i < 3; ++i)
        Conv.AddJob(Rec.Gated(i));
    Conv.Start(3);
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Starts.size() == 3; }));
    Conv.RemoveInputFile(2);
    Conv.RemoveInputFile(0);
    // The former job 1 still runs, now at position 0: the run has not ended.
    EXPECT_EQ(Rec.Read(Rec.Terminations), (std::vector<std::pair<int, bool>>{{2, false}, {0, false}}));
    Rec.Release(1);
    // The count is at least four, because the wait ends only once the job end and the final event
    // are in.
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Terminations.size() >= 4; }));
    WaitForAllRuns();
    EXPECT_EQ(Rec.Read(Rec.Terminations),
              (std::vector<std::pair<int, bool>>{{2, false}, {0, false}, {0, true}, {-1, true}}));
}

// Settings changed after a job has started do not reach it. It keeps the 300 ms interval, stored
// as 300000 microseconds, plus the verbosity and thread from the first Start.
TEST_F(Scheduling, StartDuringARunLeavesTheRunningJobsTurnAlone)
{
    TFFmpegHlpr* job = Conv.AddJob(Rec.Gated(0));
    Conv.SetProgressInterval(300);
    Conv.SetLogLevel(llInfo);
    Conv.Start(1);
    ASSERT_TRUE(Rec.WaitFor([&] { return Rec.Starts.size() == 1; }));
    const uint32_t thread = job->ThreadID;
    Conv.SetProgressInterval(900);
    Conv.SetLogLevel(llDebug);
    Conv.Start(1);  // the job runs, so it refuses this turn
    EXPECT_EQ(job->ProgressIntervalUs, 300000);
    EXPECT_EQ(job->Verbosity, 1);
    EXPECT_EQ(job->ThreadID.load(), thread);
    Rec.Release(0);
    ASSERT_TRUE(Rec.WaitFor([&] { return !Rec.Terminations.empty(); }));
    WaitForAllRuns();
    Conv.SetLogLevel(llInfo);
}

// Jobs that run on workers when a zero-thread Start comes: each end during the wait of a call
// that frees jobs gives the next turn, which makes a start timer. None may outlive its job.
enum class TFreeing { RemoveSecond, Clear, Destroy };

// Names the parameter rows for test names. The default branch covers Destroy.
void PrintTo(TFreeing AFreeing, std::ostream* AOut)
{
    switch (AFreeing) {
    case TFreeing::RemoveSecond: *AOut << "RemoveSecond"; break;
    case TFreeing::Clear: *AOut << "Clear"; break;
    default: *AOut << "Destroy";
    }
}

// A separate fixture, so each test owns its converter through a unique_ptr and can destroy it in
// the middle of the test.
class StartTimers : public ::testing::TestWithParam<TFreeing> {
protected:
    static void SetUpTestSuite() { LoadLibrariesOnce(); }
};

TEST_P(StartTimers, NoTimerOutlivesItsJob)
{
    auto& loop = platform::BuiltinMainLoop();
    // The main loop must begin with no timers left from an earlier test.
    ASSERT_EQ(loop.PendingTimers(), 0);
    TRecorder rec;
    auto conv = std::make_unique<TTestConverter>();
    rec.Bind(*conv);
    std::atomic<bool> release{false};
    // Bodies that end only when released, Stop or not, so their ends fall inside the wait.
    auto stubborn = [&](int AJob) {
        // These bodies ignore Stop and spin until the shared release flag is set.
        return [&, AJob](TCustomFFmpegHlpr&) {
            rec.Started(AJob);
            while (!release)
                std::this_thread::sleep_for(1ms);
        };
    };
    for (int i = 0; i < 3; ++i)
        conv->AddJob(stubborn(i));
    conv->Start(2);
    ASSERT_TRUE(rec.WaitFor([&] { return rec.Starts.size() == 2; }));
    // After Stop, jobs 0 and 1 still run on workers. Start(0) follows, so each end during the
    // freeing call's wait passes a turn that arms a start timer.
    conv->Stop();
    conv->Start(0);
    // Not a measurement: it only lets the call below begin its wait before the runs end.
    std::atomic<bool> calling{false};
    std::thread releaser([&] {
        while (!calling)
            std::this_thread::yield();
        std::this_thread::sleep_for(100ms);
        release = true;
    });
    // listed stays 0 for Clear and Destroy, so no timer at all may remain after those.
    int listed = 0;
    calling = true;
    switch (GetParam()) {
    case TFreeing::RemoveSecond:
        conv->RemoveInputFile(1);
        listed = conv->InputFileCount();
        break;
    case TFreeing::Clear:
        conv->ClearInputFiles();
        break;
    case TFreeing::Destroy:
        conv.reset();
        break;
    }
    releaser.join();
    // At most one timer per job still listed; whatever fires finds stopped jobs that refuse.
    EXPECT_LE(loop.PendingTimers(), listed);
    // Pumps until any remaining timer has fired or 2000 ms pass.
    loop.RunUntil([&] { return loop.PendingTimers() == 0; }, 2000ms);
    // Only the two worker starts happened: every timer that fired found a stopped job and started
    // nothing.
    EXPECT_EQ(rec.Read(rec.Starts).size(), 2u);
    // For Destroy the pointer is already empty, so this reset does nothing there.
    conv.reset();
    EXPECT_EQ(loop.PendingTimers(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, StartTimers,
                         ::testing::Values(TFreeing::RemoveSecond, TFreeing::Clear, TFreeing::Destroy),
                         [](const auto& AInfo) { return ::testing::PrintToString(AInfo.param); });

// The converter is destroyed while both gated jobs run. Terminations are read straight afterwards
// without waiting, so the destructor itself must have waited for both. ASSERT_GE allows further
// entries, and each job's false termination must appear exactly once.
TEST(SchedulingLife, DestroyingWhileTwoWorkerJobsRunWaitsForBothTerminations)
{
    LoadLibrariesOnce();
    TRecorder rec;
    auto conv = std::make_unique<TTestConverter>();
    rec.Bind(*conv);
    conv->AddJob(rec.Gated(0));
    conv->AddJob(rec.Gated(1));
    conv->Start(2);
    ASSERT_TRUE(rec.WaitFor([&] { return rec.Starts.size() == 2; }));
    conv.reset();
    auto terms = rec.Read(rec.Terminations);
    std::sort(terms.begin(), terms.end());
    ASSERT_GE(terms.size(), 2u);
    EXPECT_EQ(std::count(terms.begin(), terms.end(), std::make_pair(0, false)), 1);
    EXPECT_EQ(std::count(terms.begin(), terms.end(), std::make_pair(1, false)), 1);
}

TEST(SchedulingProperties, ProgressIntervalClampsTo100)
{
    // Inputs below 100, including 0 and negative values, become 100. Values from 100 up are kept
    // as they are.
    const std::pair<int, int> cases[] = {{100, 100}, {50, 100}, {0, 100}, {-5, 100}, {101, 101}, {500, 500}};
    TLumoAVConverter conv;
    EXPECT_EQ(conv.ProgressInterval(), 500);
    EXPECT_EQ(conv.LogLevel(), llInfo);
    EXPECT_EQ(conv.ThreadPriority(), tpNormal);
    for (const auto& [in, out] : cases) {
        conv.SetProgressInterval(in);
        EXPECT_EQ(conv.ProgressInterval(), out) << in;
    }
}

}  // namespace

namespace {

// One row per priority: the scheduling policy and the nice value a worker thread must see inside
// its own body.
struct TPriorityCase {
    TConvertPriority Priority;
    int Policy;
    int Nice;
};

void PrintTo(const TPriorityCase& ARow, std::ostream* AOut)
{
    // The priority's value indexes the names table directly.
    static const char* const names[] = {"Idle", "Lowest", "Lower", "Normal"};
    *AOut << names[ARow.Priority];
}

class WorkerPriority : public ::testing::TestWithParam<TPriorityCase> {
protected:
    static void SetUpTestSuite() { LoadLibrariesOnce(); }
};

TEST_P(WorkerPriority, IsSetInsideTheNewThread)
{
    // errno is cleared because getpriority can legitimately return -1.
    errno = 0;
    // Passing gettid() makes the call read the calling thread's own nice value.
    const int mainNice = getpriority(PRIO_PROCESS, gettid());
    // The expected values assume the test thread runs at nice 0 under SCHED_OTHER.
    if (mainNice != 0 || sched_getscheduler(0) != SCHED_OTHER)
        GTEST_SKIP() << "the test runs at a changed priority";
    const TPriorityCase c = GetParam();
    TRecorder rec;
    TTestConverter conv;
    rec.Bind(conv);
    std::atomic<int> policy{-1}, nice{-100};
    TFFmpegHlpr* job = conv.AddJob([&](TCustomFFmpegHlpr& AHlpr) {
        // Read inside the job body, so the values are those of the worker thread itself.
        policy = sched_getscheduler(0);
        nice = getpriority(PRIO_PROCESS, gettid());
        AHlpr.Finished = true;
    });
    conv.SetThreadPriority(c.Priority);
    conv.Start(1);
    job->WaitForRunEnd();
    EXPECT_EQ(policy.load(), c.Policy);
    // The nice value is checked only under SCHED_OTHER. The idle row checks only its policy.
    if (c.Policy == SCHED_OTHER) {
        EXPECT_EQ(nice.load(), c.Nice);
    }
    // The calling thread's nice value must still be 0 after the job has run.
    EXPECT_EQ(getpriority(PRIO_PROCESS, gettid()), 0);  // the caller's own priority is untouched
}

// tpIdle maps to SCHED_IDLE. Lowest, Lower and Normal stay SCHED_OTHER with nice 10, 5 and 0.
INSTANTIATE_TEST_SUITE_P(Table, WorkerPriority,
                         ::testing::Values(TPriorityCase{tpIdle, SCHED_IDLE, 0}, TPriorityCase{tpLowest, SCHED_OTHER, 10},
                                           TPriorityCase{tpLower, SCHED_OTHER, 5},
                                           TPriorityCase{tpNormal, SCHED_OTHER, 0}),
                         [](const auto& AInfo) { return ::testing::PrintToString(AInfo.param); });

}  // namespace
