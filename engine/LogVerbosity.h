// The process-wide log verbosity and the mapping between the engine's log levels
// (-1 nothing, 0 errors, 1 information, 2 debug, 3 everything) and FFmpeg's.
#pragma once

#include <atomic>

// The value that the last job, library load or debug option set, in engine numbering.
extern std::atomic<int> LogVerbosity;

int EngineToFFmpegLevel(int AEngineLevel);
int FFmpegToEngineLevel(int AFFmpegLevel);
