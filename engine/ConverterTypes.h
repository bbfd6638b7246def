// The converter's enumerations, event types and error, shared by the job (which runs at a
// priority and fails with FFMpegException) and the converter (which reports log lines, progress
// and ends), so that neither needs the other's header for them, and read by the programs, which
// include none of FFmpeg's headers.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/Format.h"

// Every fatal condition of a job or an option; the text is the FFmpeg tool's message.
class FFMpegException : public std::runtime_error {
public:
    explicit FFMpegException(const std::string& AMsg) : std::runtime_error(AMsg) {}
    explicit FFMpegException(const char* AMsg) : std::runtime_error(AMsg) {}
    // Format(...) with at least one argument: FFMpegException("Unknown %s '%s'", kind, name).
    template <typename A0, typename... Args>
    FFMpegException(std::string_view AFormat, const A0& AArg0, const Args&... AArgs)
        : std::runtime_error(Format(AFormat, AArg0, AArgs...))
    {
    }
};

// Held in 32 bits; a job's verbosity is the ordinal minus one.
enum TLogLevel : int32_t { llQuiet = 0, llError = 1, llInfo = 2, llDebug = 3, llAll = 4 };
// Worker thread priority: SCHED_IDLE, nice +10, nice +5, nice 0.
enum TConvertPriority : uint8_t { tpIdle = 0, tpLowest = 1, tpLower = 2, tpNormal = 3 };

using TLogEvent = std::function<void(int AIndex, TLogLevel ALogLevel, const std::string& AMsg)>;
using TProgressEvent =
    std::function<void(int AIndex, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality,
                       float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration)>;
using TTerminateEvent = std::function<void(int AIndex, bool AFinished)>;

// A duration the demuxer does not know (FFmpeg's no-value marker).
constexpr int64_t UNKNOWN_DURATION = INT64_MIN;

// What a program reads of a job's input: the path as it was opened and its length in
// microseconds. An input that is not open (its job ran and closed it) has an empty name and an
// unknown duration.
struct TInputInfo {
    std::string FileName;
    int64_t Duration = UNKNOWN_DURATION;
};

// What a program reads of a job's state, copied in one step (TCustomAVConverter::JobState).
struct TJobState {
    bool Running = false;        // its turn has begun and its end is not yet reported
    bool RunHasEnded = true;     // no started run, or claim on it, is still in progress
    bool StopRequested = false;  // asked to stop, or its run has ended: it refuses any later turn
    bool Finished = false;       // its run converted to the end
    // Milliseconds of media its output holds by the run's last report (the longest stream's
    // time); -1 before any report.
    int WrittenDuration = -1;
    // Its output is written in place of a file kept under the output's name, which the written
    // file takes only when the run finishes: a run that ended unfinished, or never ran, left the
    // kept file as it was.
    bool InPlaceOfKeptFile = false;
};
