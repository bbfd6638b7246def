// Random schedules of the converter's calls on real short jobs: Start with every kind of thread
// count, Stop, Pause, Resume, RemoveInputFile, ClearInputFiles, SetOutputFile on any job, jobs
// added during runs, converters destroyed mid-run, two converters sharing output names, and
// OnProgress and OnTerminate handlers (on workers and on the main thread) that call back into
// their converter: AddInputFile, SetOutputFile, Start, Stop, Pause, Resume, RemoveInputFile and
// ClearInputFiles, while other jobs log, up to FFmpeg's every line; calls that fail, on the main
// thread and in handlers on workers, each read back by its own thread. A schedule number fixes the
// sequence of calls (the threads' timing still varies from one run to the next). Checked: every
// job gets at most one OnTerminate, and exactly one when its turn started it; at most one final
// OnTerminate (-1, True) per Start, and only once no job of the converter runs; a job reported
// finished has its file; no 0-byte output is left; a removal that a handler cannot wait for
// leaves the job listed and says why; each thread reads the text of its own failed call; and
// nothing crashes, hangs or races.
//
//   RandomScheduleTest                      the suite's fixed range (8 blocks of 40 schedules)
//   RandomScheduleTest --schedule=1234      one schedule
//   RandomScheduleTest --schedules=10000    schedules 1 to 10000 (--first=N for another start value)
// or the same through the environment: ORVELLE_SCHEDULE, ORVELLE_SCHEDULES, ORVELLE_FIRST_SCHEDULE.
// A watchdog ends the program, naming the schedule, when one hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/ConverterJobs.h"
#include "engine/LumoAVConverter.h"
#include "platform/MainLoop.h"
#include "tests/common/TestMedia.h"
#include "tests/engine/JobFixtures.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int Blocks = 8;
constexpr int SchedulesPerBlock = 40;
constexpr auto HangLimit = std::chrono::seconds(180);  // per schedule; only a hang reaches it

// The schedules to run: from the command line, the environment, or the suite's range.
struct TRange {
    uint64_t First = 1;
    uint64_t Count = 0;  // 0: the suite's blocks
};

std::optional<uint64_t> Setting(const char* AFlag, const char* AVariable)
{
    const std::string prefix = std::string("--") + AFlag + "=";
    for (const std::string& arg : ::testing::internal::GetArgvs())
        if (arg.rfind(prefix, 0) == 0)
            return std::stoull(arg.substr(prefix.size()));
    if (const char* value = std::getenv(AVariable))
        return std::stoull(value);
    return std::nullopt;
}

TRange RequestedRange()
{
    TRange range;
    if (auto one = Setting("schedule", "ORVELLE_SCHEDULE")) {
        range.First = *one;
        range.Count = 1;
        return range;
    }
    if (auto count = Setting("schedules", "ORVELLE_SCHEDULES"))
        range.Count = *count;
    if (auto first = Setting("first", "ORVELLE_FIRST_SCHEDULE"))
        range.First = *first;
    return range;
}

// Ends the program when a schedule does not finish in time: a hung engine cannot be unwound.
class TWatchdog {
public:
    TWatchdog() : FThread([this] { Watch(); }) {}
    ~TWatchdog()
    {
        {
            std::lock_guard lock(FLock);
            FDone = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
    void Begin(uint64_t ASchedule)
    {
        std::lock_guard lock(FLock);
        FSchedule = ASchedule;
        FDeadline = std::chrono::steady_clock::now() + HangLimit;
        FArmed = true;
    }
    void End()
    {
        std::lock_guard lock(FLock);
        FArmed = false;
    }

private:
    void Watch()
    {
        std::unique_lock lock(FLock);
        while (!FDone) {
            FChanged.wait_for(lock, 200ms);
            if (FArmed && std::chrono::steady_clock::now() > FDeadline) {
                std::fprintf(stderr, "schedule %llu hangs (rerun with --schedule=%llu)\n",
                             static_cast<unsigned long long>(FSchedule), static_cast<unsigned long long>(FSchedule));
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    bool FDone = false;
    bool FArmed = false;
    uint64_t FSchedule = 0;
    std::chrono::steady_clock::time_point FDeadline;
    std::thread FThread;
};

const int ThreadCounts[] = {-2, 0, 1, 2, 3, 8};

// A converter whose list the main thread can hold still while handlers on workers remove jobs.
class TScheduleConverter : public TLumoAVConverter {
public:
    ~TScheduleConverter() override { Shutdown(); }
    // AWork under EventLock, as a handler runs.
    template <typename F>
    auto Locked(F AWork)
    {
        TEventLockGuard lock(*this);
        return AWork();
    }
};
constexpr int OutputNames = 6;  // shared by both converters, so names collide

// One schedule: up to two converters, their jobs, and what their events reported.
class TSchedule {
public:
    TSchedule(uint64_t ANumber, const std::string& AClip) : FNumber(ANumber), FRng(ANumber), FClip(AClip) {}

    std::vector<std::string> Run()
    {
        for (int slot = 0; slot < 2; ++slot)
            if (slot == 0 || Chance(2))
                Create(slot);
        const int steps = Between(6, 18);
        for (int step = 0; step < steps; ++step)
            Act();
        Settle();
        CheckEnds();
        for (int slot = 0; slot < 2; ++slot)
            Destroy(slot);
        CheckFiles();
        std::lock_guard lock(FLock);
        return FProblems;
    }

private:
    struct TSlot {
        std::unique_ptr<TScheduleConverter> Conv;
        uint64_t Generation = 0;
    };

    // ---- random choices (main thread only, except Pick under FLock) ----
    int Between(int ALow, int AHigh) { return std::uniform_int_distribution<int>(ALow, AHigh)(FRng); }
    bool Chance(int AOneIn) { return Between(1, AOneIn) == 1; }
    std::string OutputName() { return FDir.File("out" + std::to_string(Between(0, OutputNames - 1)) + ".avi"); }
    // A new job's output; empty now and then: its turn refuses it.
    std::string NewJobOutput() { return Chance(8) ? std::string() : OutputName(); }

    void Problem(const std::string& AText)
    {
        std::lock_guard lock(FLock);
        FProblems.push_back(AText);
    }

    void Create(int ASlot)
    {
        TSlot& slot = FSlots[ASlot];
        slot.Conv = std::make_unique<TScheduleConverter>();
        slot.Generation = ++FGenerations;
        TScheduleConverter* conv = slot.Conv.get();
        const uint64_t generation = slot.Generation;
        static const TLogLevel Levels[] = {llError, llInfo, llError, llAll};
        conv->SetLogLevel(Levels[Between(0, 3)]);
        conv->SetOnTerminate([this, conv, generation](int AIndex, bool AFinished) {
            OnTerminate(*conv, generation, AIndex, AFinished);
        });
        if (Chance(2)) {
            conv->SetProgressInterval(100);
            conv->SetOnProgress(
                [this, conv](int AIndex, int, int, int, float, float, int64_t, int) { OnProgress(*conv, AIndex); });
        }
        if (Chance(2))
            conv->SetOnLog([](int, TLogLevel, const std::string&) {});
        const int jobs = Between(0, 4);
        for (int i = 0; i < jobs; ++i)
            AddJob(*conv, NewJobOutput());
    }

    void Destroy(int ASlot)
    {
        FSlots[ASlot].Conv.reset();
    }

    // The input is opened without EventLock on the main thread (as the program adds files), or
    // inside a handler. The job is named and given its output under EventLock, where handlers on
    // other threads cannot move it.
    void AddJob(TScheduleConverter& AConv, const std::string& AOutput)
    {
        if (AConv.AddInputFile(FClip, nullptr) < 0) {
            Problem("AddInputFile failed: " + AConv.LastErrMsg);
            return;
        }
        const std::string& output = AOutput;
        AConv.Locked([&] {
            // The one job without a name is this one: a handler names its own before it returns.
            int index = -1;
            {
                std::lock_guard lock(FLock);
                for (int i = 0; i < AConv.InputFileCount() && index < 0; ++i)
                    if (!FTags.count(AConv.FFmpegHlprs(i)->Serial))
                        index = i;
                if (index < 0)
                    return;  // a handler removed it already
                FTags[AConv.FFmpegHlprs(index)->Serial] = ++FNextTag;
                FOutputs[FNextTag] = output;
            }
            if (output.empty())
                return;  // left without an output: its turn refuses it
            if (!AConv.SetOutputFile(index, output, nullptr))
                AConv.RemoveInputFile(index);  // as the program does after a failed set-up
        });
    }

    // Another output for a job that may be anywhere in its life: a job that had none may run now.
    void SetOutput(TScheduleConverter& AConv, int AIndex, const std::string& AOutput)
    {
        AConv.Locked([&] {
            if (AIndex < AConv.InputFileCount())
                SetOutputLocked(AConv, AIndex, AOutput);
        });
    }

    void SetOutputLocked(TScheduleConverter& AConv, int AIndex, const std::string& output)
    {
        TFFmpegHlpr* job = AConv.FFmpegHlprs(AIndex);
        if (!AConv.SetOutputFile(AIndex, output, nullptr))
            return;
        std::lock_guard lock(FLock);
        const auto known = FTags.find(job->Serial);
        if (known == FTags.end()) {
            // Added by another thread that has not named it yet: it is named with this output.
            FTags[job->Serial] = ++FNextTag;
            FOutputs[FNextTag] = output;
            return;
        }
        std::string& first = FOutputs[known->second];
        if (first.empty())
            first = output;
    }

    void Act()
    {
        const int slotIndex = Between(0, 1);
        TSlot& slot = FSlots[slotIndex];
        if (!slot.Conv) {
            Create(slotIndex);
            return;
        }
        TScheduleConverter& conv = *slot.Conv;
        try {
            switch (Between(0, 12)) {
            case 0:
            case 1:
            case 2:
                conv.Start(ThreadCounts[Between(0, 5)]);
                break;
            case 3:
                conv.Stop();
                break;
            case 4:
                conv.Pause();
                break;
            case 5:
                conv.Resume();
                break;
            case 6:
                if (const int count = conv.InputFileCount(); count > 0) {
                    conv.RemoveInputFile(Between(0, count - 1));
                }
                break;
            case 7:
                if (Chance(3)) {
                    conv.ClearInputFiles();
                }
                break;
            case 8:
                if (const int count = conv.InputFileCount(); count > 0)
                    SetOutput(conv, Between(0, count - 1), OutputName());
                break;
            case 9:
                AddJob(conv, NewJobOutput());
                break;
            case 10:
                if (Chance(3)) {
                    Destroy(slotIndex);
                    return;
                }
                break;
            case 11:
                FailToAdd(conv, "main");
                break;
            default:
                break;
            }
        } catch (const FFMpegException&) {
            // A job without an output refused its turn inside Start.
        } catch (const std::out_of_range&) {
            // A handler removed a job meanwhile.
        }
        Pump(std::chrono::milliseconds(Between(0, 60)));
    }

    // Lets the zero-thread turns run on this thread.
    void Pump(std::chrono::milliseconds AFor)
    {
        const auto until = std::chrono::steady_clock::now() + AFor;
        do {
            try {
                platform::BuiltinMainLoop().ProcessMessages(5ms);
            } catch (const FFMpegException&) {
                // A zero-thread job without an output raises out of its timer.
            }
        } while (std::chrono::steady_clock::now() < until);
    }

    bool AllIdle()
    {
        if (platform::BuiltinMainLoop().PendingTimers() > 0)
            return false;
        for (TSlot& slot : FSlots) {
            if (!slot.Conv)
                continue;
            for (int i = 0; i < slot.Conv->InputFileCount(); ++i)
                if (!slot.Conv->FFmpegHlprs(i)->RunHasEnded())
                    return false;
        }
        return true;
    }

    // Stops everything and waits until no run, claim or start timer is left.
    void Settle()
    {
        FSettling = true;  // handlers start and add nothing more
        for (TSlot& slot : FSlots)
            if (slot.Conv)
                slot.Conv->Stop();
        while (!AllIdle())
            Pump(10ms);
    }

    // A job whose turn started it has been cleaned up (its input closed) and reported its end
    // exactly once; a job that never started reported nothing.
    void CheckEnds()
    {
        for (TSlot& slot : FSlots) {
            if (!slot.Conv)
                continue;
            for (int i = 0; i < slot.Conv->InputFileCount(); ++i) {
                TFFmpegHlpr* job = slot.Conv->FFmpegHlprs(i);
                const bool ran = slot.Conv->InputFormatContext(i) == nullptr;
                std::lock_guard lock(FLock);
                const int tag = FTags[job->Serial];
                const int ends = FEnds[tag];
                if (ran != (ends == 1))
                    FProblems.push_back("job " + std::to_string(tag) + (ran ? " started" : " never started") +
                                        " and reported " + std::to_string(ends) + " ends");
            }
        }
    }

    void CheckFiles()
    {
        for (const auto& entry : fs::directory_iterator(FDir.Path()))
            if (entry.is_regular_file() && fs::file_size(entry.path()) == 0)
                Problem("0-byte output left: " + entry.path().filename().string());
    }

    // ---- events, on whatever thread raises them, under the converter's EventLock ----
    void OnTerminate(TScheduleConverter& AConv, uint64_t AGeneration, int AIndex, bool AFinished)
    {
        if (AIndex < 0) {
            std::lock_guard lock(FLock);
            if (++FFinals[{AGeneration, AConv.RunNumber()}] > 1)
                FProblems.push_back("two final events for one Start");
            for (int i = 0; i < AConv.InputFileCount(); ++i)
                if (AConv.FFmpegHlprs(i)->Running)
                    FProblems.push_back("final event while job " + std::to_string(i) + " runs");
        } else {
            TFFmpegHlpr* job = AConv.FFmpegHlprs(AIndex);
            std::lock_guard lock(FLock);
            const auto known = FTags.find(job->Serial);
            if (known == FTags.end())
                return;  // ended before AddJob had named it
            const int tag = known->second;
            if (++FEnds[tag] > 1)
                FProblems.push_back("job " + std::to_string(tag) + " reported two ends");
            std::error_code ec;
            const std::string& output = FOutputs[tag];
            if (AFinished && (output.empty() || fs::file_size(output, ec) == 0 || ec))
                FProblems.push_back("job " + std::to_string(tag) + " finished without its file " +
                                    fs::path(output).filename().string() + (ec ? " (missing)" : " (empty)"));
        }
        CallBack(AConv, AIndex);
    }

    void OnProgress(TScheduleConverter& AConv, int AIndex)
    {
        {
            std::lock_guard lock(FLock);
            if (std::uniform_int_distribution<int>(0, 2)(FHandlerRng) != 0)
                return;  // progress comes often: one report in three calls back
        }
        CallBack(AConv, AIndex);
    }

    // Every public call a handler may make; none of them may wait for a run that needs the
    // handler's EventLock to end.
    void CallBack(TScheduleConverter& AConv, int AIndex)
    {
        int action;
        int pick;
        std::string output;  // handlers draw from their own sequence, under FLock
        {
            std::lock_guard lock(FLock);
            action = std::uniform_int_distribution<int>(0, 23)(FHandlerRng);
            pick = std::uniform_int_distribution<int>(0, 7)(FHandlerRng);
            const int name = std::uniform_int_distribution<int>(0, OutputNames)(FHandlerRng);
            if (name < OutputNames)
                output = FDir.File("out" + std::to_string(name) + ".avi");
        }
        const bool settling = FSettling;
        try {
            switch (action) {
            case 0:
                AConv.Stop();
                break;
            case 1:
                AConv.Pause();
                break;
            case 2:
                AConv.Resume();
                break;
            case 3:
                AConv.InputFileCount();
                break;
            case 4:
            case 5:
                if (pick < AConv.InputFileCount())
                    RemoveFromHandler(AConv, pick);
                break;
            case 6:
                if (!settling)
                    AConv.Start(ThreadCounts[pick % 6]);
                break;
            case 7:
            case 8:
                if (!settling)
                    AddJob(AConv, output);
                break;
            case 9:
            case 10:
                if (pick < AConv.InputFileCount())
                    SetOutput(AConv, pick, output.empty() ? FDir.File("out0.avi") : output);
                break;
            case 11:
                if (pick == 0)
                    ClearFromHandler(AConv);
                break;
            case 12:
            case 13:
                if (AIndex >= 0)
                    FailToSetOutput(AConv, AIndex);
                break;
            case 14:
                FailToAdd(AConv, "handler");
                break;
            default:
                break;
            }
        } catch (const FFMpegException&) {
            // A job without an output refused a turn that this handler gave.
        }
    }

    // A file that is not there, under a name of the calling side: the text read back names it.
    void FailToAdd(TScheduleConverter& AConv, const std::string& ASide)
    {
        const std::string missing = FDir.File("missing-" + ASide + ".avi");
        if (AConv.AddInputFile(missing, nullptr) >= 0) {
            Problem("a missing file was opened: " + missing);
            return;
        }
        const std::string text = AConv.LastErrMsg;
        if (text.find(missing) == std::string::npos)
            Problem("the " + ASide + " thread's failed AddInputFile reads: " + text);
    }

    // The job whose event this is runs or has ended: its output cannot be set.
    void FailToSetOutput(TScheduleConverter& AConv, int AIndex)
    {
        if (AConv.SetOutputFile(AIndex, FDir.File("out0.avi"), nullptr)) {
            Problem("the output of a job in its run was set");
            return;
        }
        const std::string text = AConv.LastErrMsg;
        const std::string expected = "Cannot set the output file of job " + std::to_string(AIndex) + ": ";
        if (text.rfind(expected, 0) != 0)
            Problem("a handler's failed SetOutputFile reads: " + text);
    }

    // A job whose run is in progress cannot be waited for here: it stays, and LastErrMsg says why.
    void RemoveFromHandler(TScheduleConverter& AConv, int AIndex)
    {
        TFFmpegHlpr* job = AConv.FFmpegHlprs(AIndex);
        if (AConv.RemoveInputFile(AIndex))
            return;
        if (AIndex >= AConv.InputFileCount() || AConv.FFmpegHlprs(AIndex) != job)
            Problem("a refused removal moved the job");
        if (AConv.LastErrMsg.find("still running") == std::string::npos)
            Problem("a refused removal says: " + AConv.LastErrMsg);
    }

    void ClearFromHandler(TScheduleConverter& AConv)
    {
        if (AConv.ClearInputFiles())
            return;
        const int left = AConv.InputFileCount();
        if (left == 0)
            Problem("ClearInputFiles reported jobs left, and none is listed");
        if (AConv.LastErrMsg.find("still running") == std::string::npos)
            Problem("a clearing that left jobs says: " + AConv.LastErrMsg);
        for (int i = 0; i < left; ++i)
            if (!AConv.FFmpegHlprs(i)->StopRequested)
                Problem("ClearInputFiles left a job that was not asked to stop");
    }

    const uint64_t FNumber;
    std::mt19937_64 FRng;
    std::mt19937_64 FHandlerRng{FNumber * 7919 + 1};
    const std::string FClip;
    testmedia::TTempDir FDir;
    TSlot FSlots[2];
    uint64_t FGenerations = 0;
    std::atomic<bool> FSettling{false};

    std::mutex FLock;  // taken inside handlers; never held while calling a converter
    std::map<uint64_t, int> FTags;  // by job serial (never reused)
    std::map<int, std::string> FOutputs;
    std::map<int, int> FEnds;
    std::map<std::pair<uint64_t, uint64_t>, int> FFinals;
    std::vector<std::string> FProblems;
    int FNextTag = 0;
};

struct TScheduleClip : testmedia::TClipMedia {
    TScheduleClip() : TClipMedia("clip.avi", 0.3, "64x48:rate=10", "8000:1") {}
};

class RandomSchedules : public testlibs::TMediaFixture<TScheduleClip>, public ::testing::WithParamInterface<int> {};

TEST_P(RandomSchedules, KeepEveryRuleOfTheRun)
{
    const std::string& clip = Media().Clip;
    const TRange requested = RequestedRange();
    uint64_t first = 1 + static_cast<uint64_t>(GetParam()) * SchedulesPerBlock;
    uint64_t count = SchedulesPerBlock;
    if (requested.Count > 0) {
        first = requested.First;
        count = requested.Count;
        if (GetParam() != 0)
            GTEST_SKIP() << "the requested schedules " << first << " to " << first + count - 1
                         << " all run in the first row";
    }
    TWatchdog watchdog;
    uint64_t ran = 0;
    for (uint64_t number = first; number < first + count; ++number) {
        watchdog.Begin(number);
        const std::vector<std::string> problems = TSchedule(number, clip).Run();
        watchdog.End();
        ++ran;
        for (const std::string& problem : problems)
            ADD_FAILURE() << "schedule " << number << ": " << problem;
        if (!problems.empty())
            break;
    }
    // The row's name gives the suite's block; what ran is said here.
    std::printf("[ SCHEDULES] %llu of %llu ran: %llu to %llu\n", static_cast<unsigned long long>(ran),
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(first + ran - 1));
    std::fflush(stdout);
    RecordProperty("schedules_run", std::to_string(ran));
}

// Each row by the schedule numbers it runs ("Schedules1To40").
INSTANTIATE_TEST_SUITE_P(Blocks, RandomSchedules, ::testing::Range(0, Blocks), [](const auto& AInfo) {
    const int first = 1 + AInfo.param * SchedulesPerBlock;
    return "Schedules" + std::to_string(first) + "To" + std::to_string(first + SchedulesPerBlock - 1);
});

}  // namespace
