// The regions in which a thread holds an engine lock (a converter's EventLock or CodecLock).
// Inside one the thread must not wait for a converter's EventLock, nor for another thread that
// may need one: the log routing holds back the lines that the thread logs there and delivers
// them once its last region has ended, and no wait for a job's run begins there.
#pragma once

#include <functional>

class TEngineLockScope {
public:
    TEngineLockScope();
    ~TEngineLockScope();  // the outermost region runs what was held back, in order
    TEngineLockScope(const TEngineLockScope&) = delete;
    TEngineLockScope& operator=(const TEngineLockScope&) = delete;

    // True while the calling thread is inside a region.
    static bool Active();
    // Runs AWork once the calling thread has left its last region; at once outside any region.
    // A failure of AWork is dropped.
    static void WhenUnlocked(std::function<void()> AWork);
};
