// Random schedules of the converter's calls on real short jobs: Start with every kind of thread
// count, Stop, Pause, Resume, RemoveInputFile, ClearInputFiles, SetOutputFile on any job, jobs
// added during runs, converters destroyed mid-run, two converters sharing output names, and
// event handlers that call back into their converter. A schedule number fixes the sequence of
// calls (the threads' timing still varies from one run to the next). Checked: every job gets at
// most one OnTerminate, and exactly one when its turn started it; at most one final
// OnTerminate (-1, True) per Start, and only once no job of the converter runs; a job reported
// finished has its file; no 0-byte output is left; and nothing crashes, hangs or races.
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
        std::unique_ptr<TLumoAVConverter> Conv;
        uint64_t Generation = 0;
    };

    // ---- random choices (main thread only, except Pick under FLock) ----
    int Between(int ALow, int AHigh) { return std::uniform_int_distribution<int>(ALow, AHigh)(FRng); }
    bool Chance(int AOneIn) { return Between(1, AOneIn) == 1; }
    std::string OutputName() { return FDir.File("out" + std::to_string(Between(0, OutputNames - 1)) + ".avi"); }

    void Problem(const std::string& AText)
    {
        std::lock_guard lock(FLock);
        FProblems.push_back(AText);
    }

    void Create(int ASlot)
    {
        TSlot& slot = FSlots[ASlot];
        slot.Conv = std::make_unique<TLumoAVConverter>();
        slot.Generation = ++FGenerations;
        TLumoAVConverter* conv = slot.Conv.get();
        const uint64_t generation = slot.Generation;
        conv->SetLogLevel(Chance(2) ? llError : llInfo);
        conv->SetOnTerminate([this, conv, generation](int AIndex, bool AFinished) {
            OnTerminate(*conv, generation, AIndex, AFinished);
        });
        if (Chance(2))
            conv->SetOnLog([](int, TLogLevel, const std::string&) {});
        const int jobs = Between(0, 4);
        for (int i = 0; i < jobs; ++i)
            AddJob(*conv);
    }

    void Destroy(int ASlot)
    {
        FMainFrees = true;
        FSlots[ASlot].Conv.reset();
        FMainFrees = false;
    }

    void AddJob(TLumoAVConverter& AConv)
    {
        const int index = AConv.AddInputFile(FClip, nullptr);
        if (index < 0) {
            Problem("AddInputFile failed: " + AConv.LastErrMsg);
            return;
        }
        TFFmpegHlpr* job = AConv.FFmpegHlprs(index);
        const std::string output = Chance(8) ? std::string() : OutputName();
        {
            std::lock_guard lock(FLock);
            FTags[job] = ++FNextTag;
            FOutputs[FNextTag] = output;
        }
        if (output.empty())
            return;  // left without an output: its turn refuses it
        try {
            if (!AConv.SetOutputFile(index, output, nullptr)) {
                FMainFrees = true;
                AConv.RemoveInputFile(index);  // as the program does after a failed set-up
                FMainFrees = false;
            }
        } catch (const std::out_of_range&) {
            // A handler removed a job meanwhile: positions moved.
        }
        FMainFrees = false;
    }

    // Another output for a job that may be anywhere in its life: a job that had none may run now.
    void SetOutput(TLumoAVConverter& AConv, int AIndex)
    {
        TFFmpegHlpr* job = AConv.FFmpegHlprs(AIndex);
        const std::string output = OutputName();
        if (!AConv.SetOutputFile(AIndex, output, nullptr))
            return;
        std::lock_guard lock(FLock);
        std::string& first = FOutputs[FTags[job]];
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
        TLumoAVConverter& conv = *slot.Conv;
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
                    FMainFrees = true;
                    conv.RemoveInputFile(Between(0, count - 1));
                }
                break;
            case 7:
                if (Chance(3)) {
                    FMainFrees = true;
                    conv.ClearInputFiles();
                }
                break;
            case 8:
                if (const int count = conv.InputFileCount(); count > 0)
                    SetOutput(conv, Between(0, count - 1));
                break;
            case 9:
                AddJob(conv);
                break;
            case 10:
                if (Chance(3)) {
                    Destroy(slotIndex);
                    return;
                }
                break;
            default:
                break;
            }
        } catch (const FFMpegException&) {
            // A job without an output refused its turn inside Start.
        } catch (const std::out_of_range&) {
            // A handler removed a job meanwhile.
        }
        FMainFrees = false;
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
                const int tag = FTags[job];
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
    void OnTerminate(TLumoAVConverter& AConv, uint64_t AGeneration, int AIndex, bool AFinished)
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
            const auto known = FTags.find(job);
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
        CallBack(AConv);
    }

    // What a handler may do without waiting for another thread.
    void CallBack(TLumoAVConverter& AConv)
    {
        int action;
        int pick;
        {
            std::lock_guard lock(FLock);
            action = std::uniform_int_distribution<int>(0, 15)(FHandlerRng);
            pick = std::uniform_int_distribution<int>(0, 7)(FHandlerRng);
        }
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
                // A job that is neither running nor claimed needs no wait.
                if (!FMainFrees && pick < AConv.InputFileCount()) {
                    TFFmpegHlpr* job = AConv.FFmpegHlprs(pick);
                    if (!job->Running && job->RunHasEnded())
                        AConv.RemoveInputFile(pick);
                }
                break;
            case 6:
                AConv.Start(ThreadCounts[pick % 6]);
                break;
            default:
                break;
            }
        } catch (const FFMpegException&) {
        }
    }

    const uint64_t FNumber;
    std::mt19937_64 FRng;
    std::mt19937_64 FHandlerRng{FNumber * 7919 + 1};
    const std::string FClip;
    testmedia::TTempDir FDir;
    TSlot FSlots[2];
    uint64_t FGenerations = 0;
    std::atomic<bool> FMainFrees{false};  // the main thread is removing, clearing or destroying

    std::mutex FLock;  // taken inside handlers; never held while calling a converter
    std::map<const TFFmpegHlpr*, int> FTags;
    std::map<int, std::string> FOutputs;
    std::map<int, int> FEnds;
    std::map<std::pair<uint64_t, uint64_t>, int> FFinals;
    std::vector<std::string> FProblems;
    int FNextTag = 0;
};

class RandomSchedules : public ::testing::TestWithParam<int> {};

TEST_P(RandomSchedules, KeepEveryRuleOfTheRun)
{
    const std::string clip = jobtest::ProgramClip(0.3, "64x48:rate=10", "8000:1");
    if (clip.empty())
        GTEST_SKIP() << "ffmpeg and ffprobe are needed to make the test clip";
    jobtest::LoadLibrariesOnce();
    const TRange requested = RequestedRange();
    uint64_t first = 1 + static_cast<uint64_t>(GetParam()) * SchedulesPerBlock;
    uint64_t count = SchedulesPerBlock;
    if (requested.Count > 0) {
        if (GetParam() != 0)
            GTEST_SKIP() << "the requested range runs in block 0";
        first = requested.First;
        count = requested.Count;
    }
    TWatchdog watchdog;
    for (uint64_t number = first; number < first + count; ++number) {
        watchdog.Begin(number);
        const std::vector<std::string> problems = TSchedule(number, clip).Run();
        watchdog.End();
        for (const std::string& problem : problems)
            ADD_FAILURE() << "schedule " << number << ": " << problem;
        if (!problems.empty())
            break;
    }
}

// Each row by the schedule numbers it runs ("Schedules1To40").
INSTANTIATE_TEST_SUITE_P(Blocks, RandomSchedules, ::testing::Range(0, Blocks), [](const auto& AInfo) {
    const int first = 1 + AInfo.param * SchedulesPerBlock;
    return "Schedules" + std::to_string(first) + "To" + std::to_string(first + SchedulesPerBlock - 1);
});

}  // namespace
