// Jobs without media for the scheduling and log tests: each runs a body of the test's choosing in
// place of the transcoding, and the converter records its events for the test to wait on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/ConverterJobs.h"
#include "engine/LumoAVConverter.h"
#include "tests/common/TestLibraries.h"
#include "engine/ThreadSerial.h"
#include "tests/common/TestMedia.h"

namespace jobtest {

constexpr auto WaitLimit = std::chrono::seconds(20);  // generous: only a hang fails it

// A converter that can take jobs without files.
class TTestConverter : public TLumoAVConverter {
public:
    ~TTestConverter() override { Shutdown(); }
    // AOutput false: the job has an input but no output.
    TFFmpegHlpr* AddJob(std::function<void(TCustomFFmpegHlpr&)> ABody, bool AOutput = true)
    {
        auto job = std::make_unique<TFFmpegHlpr>(CodecLock);
        job->InputFileCount = 1;
        job->OutputFileCount = AOutput ? 1 : 0;
        job->TestRunBody = std::move(ABody);
        TFFmpegHlpr* raw = job.get();
        AppendJob(std::move(job));
        return raw;
    }
};

// What the bodies and the events report, and the gates the bodies wait at.
class TRecorder {
public:
    using TClock = std::chrono::steady_clock;
    struct TStart {
        int Job;
        uint32_t ThreadID;
        TClock::time_point At;
    };

    void Bind(TCustomAVConverter& AConverter)
    {
        AConverter.SetOnTerminate([this](int AIndex, bool AFinished) {
            std::lock_guard lock(FLock);
            Terminations.emplace_back(AIndex, AFinished);
            FChanged.notify_all();
        });
        AConverter.SetOnLog([this](int AIndex, TLogLevel ALevel, const std::string& AMsg) {
            std::lock_guard lock(FLock);
            Logs.push_back({AIndex, ALevel, AMsg});
            FChanged.notify_all();
        });
    }

    // A body that records its start and its end, and returns at once (finished).
    std::function<void(TCustomFFmpegHlpr&)> Quick(int AJob)
    {
        return [this, AJob](TCustomFFmpegHlpr& AHlpr) {
            Started(AJob);
            AHlpr.Finished = true;
            std::lock_guard lock(FLock);
            Ends.emplace_back(AJob, TClock::now());
        };
    }

    // A body that waits until released (finished) or stopped (not finished).
    std::function<void(TCustomFFmpegHlpr&)> Gated(int AJob)
    {
        return [this, AJob](TCustomFFmpegHlpr& AHlpr) {
            Started(AJob);
            std::unique_lock lock(FLock);
            while (!FReleased.count(AJob) && !AHlpr.StopRequested)
                FChanged.wait_for(lock, std::chrono::milliseconds(5));
            AHlpr.Finished = !AHlpr.StopRequested;
        };
    }

    void Release(int AJob)
    {
        std::lock_guard lock(FLock);
        FReleased.insert(AJob);
        FChanged.notify_all();
    }

    void Started(int AJob)
    {
        std::lock_guard lock(FLock);
        Starts.push_back({AJob, CurrentThreadID(), TClock::now()});
        FChanged.notify_all();
    }

    // Waits until APredicate (called under the recorder's lock) holds.
    bool WaitFor(const std::function<bool()>& APredicate)
    {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, WaitLimit, APredicate);
    }

    template <typename T>
    T Read(const T& AField)
    {
        std::lock_guard lock(FLock);
        return AField;
    }

    struct TLog {
        int Index;
        TLogLevel Level;
        std::string Msg;
    };
    std::vector<TStart> Starts;
    std::vector<std::pair<int, TClock::time_point>> Ends;
    std::vector<std::pair<int, bool>> Terminations;
    std::vector<TLog> Logs;

    std::mutex FLock;
    std::condition_variable FChanged;

private:
    std::set<int> FReleased;
};

// Loads the libraries once for the whole program (job turns set FFmpeg's log level).
inline void LoadLibrariesOnce()
{
    ASSERT_TRUE(testlibs::LoadLibrariesOnce());
}

}  // namespace jobtest
