// Real conversions for the run tests: a converter with its events recorded, jobs added from media
// files made at test time, and runs in either mode that wait for every job's termination.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/FFmpegLibraries.h"
#include "engine/ConverterJobs.h"
#include "engine/LumoAVConverter.h"
#include "platform/MainLoop.h"
#include "tests/common/TestLibraries.h"
#include "tests/common/TestMedia.h"

namespace runtest {

using testlibs::LoadLibrariesOnce;

// Skips the test when ffmpeg's programs or the libraries are missing.
#define RUNTEST_REQUIRE_MEDIA() TESTMEDIA_REQUIRE(testlibs::TBuildLibraries)

class TRunner {
public:
    using TClock = std::chrono::steady_clock;
    struct TLog {
        int Index;
        TLogLevel Level;
        std::string Msg;
    };

    explicit TRunner(TLogLevel ALevel = llInfo)
    {
        Converter.SetLogLevel(ALevel);
        Converter.SetOnTerminate([this](int AIndex, bool AFinished) {
            std::lock_guard lock(FLock);
            if (AIndex >= 0)
                Finished[AIndex] = AFinished;
            else
                ++FinalTerminations;
            FChanged.notify_all();
        });
        Converter.SetOnLog([this](int AIndex, TLogLevel ALevel, const std::string& AMsg) {
            std::lock_guard lock(FLock);
            Logs.push_back({AIndex, ALevel, AMsg});
        });
        Converter.SetOnProgress([this](int AIndex, int AFrameNumber, int, int, float, float, int64_t, int) {
            std::lock_guard lock(FLock);
            ++Progress[AIndex];
            LastFrame[AIndex] = AFrameNumber;
            FChanged.notify_all();
        });
    }
    ~TRunner() { Converter.Stop(); }

    // Adds a job converting AInput into AOutput with the output option lines AOptions (and the
    // input option lines AInputOptions); -1 on a failure (LastErrMsg says why).
    int Add(const std::string& AInput, const std::string& AOutput, const std::string& AOptions = "",
            const std::string& AInputOptions = "")
    {
        TOutputOptions opts;
        InitOutputOptions(opts);
        opts.ExtOptions = AOptions;
        return AddJob(AInput, AInputOptions, AOutput, opts);
    }

    // Adds a job as the converter program does: the output options carry the duration box
    // (AStartMs, ADurationMs; both 0: unchecked), the target (ATarget, 0 none) and the option
    // lines AOptions. -1 on a failure (LastErrMsg says why).
    int AddWithBoxes(const std::string& AInput, const std::string& AOutput, const std::string& AOptions, int AStartMs,
                     int ADurationMs, int ATarget = 0)
    {
        TOutputOptions opts;
        InitOutputOptions(opts);
        opts.ExtOptions = AOptions;
        opts.Target = ATarget;
        if (AStartMs > 0 || ADurationMs > 0) {
            opts.StartTime = AStartMs;
            opts.Duration = ADurationMs;
        }
        return AddJob(AInput, "", AOutput, opts);
    }

    int AddJob(const std::string& AInput, const std::string& AInputOptions, const std::string& AOutput,
               const TOutputOptions& AOutputOptions)
    {
        TInputOptions in;
        in.ExtOptions = AInputOptions;
        const int index = Converter.AddInputFile(AInput, AInputOptions.empty() ? nullptr : &in);
        if (index < 0) {
            LastErrMsg = Converter.LastErrMsg;
            return -1;
        }
        TOutputOptions opts = AOutputOptions;
        if (!Converter.SetOutputFile(index, AOutput, &opts)) {
            LastErrMsg = Converter.LastErrMsg;
            Converter.RemoveInputFile(index);
            return -1;
        }
        return index;
    }

    // Starts the jobs (AThreads 0: one after another on this thread) and waits until each has
    // terminated.
    bool RunAll(int AThreads, std::chrono::seconds ALimit = std::chrono::seconds(60))
    {
        const int jobs = Converter.InputFileCount();
        Converter.Start(AThreads);
        return WaitForTerminations(jobs, ALimit);
    }

    bool WaitForTerminations(int ACount, std::chrono::seconds ALimit = std::chrono::seconds(60))
    {
        const auto done = [&] { return static_cast<int>(Finished.size()) >= ACount; };
        const auto until = TClock::now() + ALimit;
        while (TClock::now() < until) {
            try {
                platform::BuiltinMainLoop().ProcessMessages(std::chrono::milliseconds(5));
            } catch (const std::exception& e) {
                // A job of the zero-thread mode that fails raises out of its timer.
                std::lock_guard lock(FLock);
                Errors.push_back(e.what());
            }
            std::unique_lock lock(FLock);
            if (FChanged.wait_for(lock, std::chrono::milliseconds(5), done))
                return true;
        }
        std::lock_guard lock(FLock);
        return done();
    }

    // Waits for the run's final termination (AIndex -1).
    bool WaitForFinal(std::chrono::seconds ALimit = std::chrono::seconds(30))
    {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, ALimit, [&] { return FinalTerminations > 0; });
    }

    // Waits until job AIndex has reported progress at least once.
    bool WaitForProgress(int AIndex, std::chrono::seconds ALimit = std::chrono::seconds(30))
    {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, ALimit, [&] { return Progress[AIndex] > 0 || Finished.count(AIndex); });
    }

    bool FinishedOf(int AIndex)
    {
        std::lock_guard lock(FLock);
        const auto it = Finished.find(AIndex);
        return it != Finished.end() && it->second;
    }

    bool HasLog(const std::string& APart, TLogLevel ALevel)
    {
        std::lock_guard lock(FLock);
        for (const auto& l : Logs)
            if (l.Level == ALevel && l.Msg.find(APart) != std::string::npos)
                return true;
        return false;
    }

    std::string AllLogs()
    {
        std::lock_guard lock(FLock);
        std::string all;
        for (const auto& l : Logs)
            all += std::to_string(l.Index) + " " + std::to_string(static_cast<int>(l.Level)) + " " + l.Msg + "\n";
        return all;
    }

    TLumoAVConverter Converter;
    std::string LastErrMsg;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::map<int, bool> Finished;
    std::map<int, int> Progress;
    std::map<int, int> LastFrame;
    int FinalTerminations = 0;
    std::vector<TLog> Logs;
    std::vector<std::string> Errors;
};

// Names in AFolder other than AKeep: what a job might have left behind (a hidden replacement file).
inline std::vector<std::string> Leftovers(const std::filesystem::path& AFolder, const std::vector<std::string>& AKeep)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(AFolder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(AKeep.begin(), AKeep.end(), name) == AKeep.end())
            names.push_back(name);
    }
    return names;
}

// ffprobe's view of a file: one line per stream "type codec", and the packet count of a stream.
inline std::string StreamCodecs(const std::string& APath)
{
    return testmedia::FFprobe("-show_entries stream=codec_type,codec_name -of csv=p=0", APath);
}

inline int PacketCount(const std::string& APath, const std::string& AStream)
{
    const std::string out =
        testmedia::FFprobe("-select_streams " + AStream + " -count_packets -show_entries stream=nb_read_packets -of csv=p=0",
                           APath);
    try {
        return std::stoi(out);
    } catch (...) {
        return -1;
    }
}

inline int FrameCount(const std::string& APath, const std::string& AStream)
{
    const std::string out =
        testmedia::FFprobe("-select_streams " + AStream + " -count_frames -show_entries stream=nb_read_frames -of csv=p=0",
                           APath);
    try {
        return std::stoi(out);
    } catch (...) {
        return -1;
    }
}

// The duration of one stream as ffprobe reads it (seconds; -1 when unreadable).
inline double StreamDuration(const std::string& APath, const std::string& AStream)
{
    const std::string out =
        testmedia::FFprobe("-select_streams " + AStream + " -show_entries stream=duration -of csv=p=0", APath);
    try {
        return std::stod(out);
    } catch (...) {
        return -1;
    }
}

}  // namespace runtest
