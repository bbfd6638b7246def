/*
 * Counts nested mutes per thread, so one thread's mute never silences another.
 */
#include "engine/LogMute.h"

namespace {
thread_local int GMuteDepth = 0;
}

TLibraryLogMute::TLibraryLogMute() { ++GMuteDepth; }
TLibraryLogMute::~TLibraryLogMute() { --GMuteDepth; }
bool TLibraryLogMute::Active() { return GMuteDepth > 0; }
