/*
 * Converts log levels between the engine's numbering and FFmpeg's in both directions; the shared
 * verbosity starts at information.
 */
#include "engine/LogVerbosity.h"

extern "C" {
#include <libavutil/log.h>
}

std::atomic<int> LogVerbosity{1};

int EngineToFFmpegLevel(int AEngineLevel)
{
    if (AEngineLevel < 0)
        return AV_LOG_QUIET;
    switch (AEngineLevel) {
    case 0: return AV_LOG_ERROR;
    case 1: return AV_LOG_INFO;
    case 2: return AV_LOG_DEBUG;
    default: return AV_LOG_TRACE;
    }
}

int FFmpegToEngineLevel(int AFFmpegLevel)
{
    // Colour bits sit above the low byte.
    const int level = static_cast<signed char>(AFFmpegLevel & 0xff);
    // The signed cast restores negatives: AV_LOG_QUIET (-8) masks to 248, casts back to -8, below
    // panic, giving -1; a warning (24) counts as information.
    if (level < AV_LOG_PANIC)
        return -1;
    if (level <= AV_LOG_ERROR)
        return 0;
    if (level <= AV_LOG_VERBOSE)
        return 1;
    if (level <= AV_LOG_DEBUG)
        return 2;
    return 3;
}
