// The main thread's message loop as the engine sees it: which thread is the main one, one-shot
// timers and queued calls that run on it. Headless hosts (tests, benchmarks) pump the built-in
// loop themselves; the converter program installs one built on its window event loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

using TTimerId = uint64_t;  // 0 = none

class TMainLoop {
public:
    virtual ~TMainLoop() = default;
    virtual bool IsMainThread() const = 0;
    // A one-shot timer: ACallback runs once on the main thread after AIntervalMs, unless the
    // timer is cancelled first. Callable from any thread.
    virtual TTimerId StartTimer(int AIntervalMs, std::function<void()> ACallback) = 0;
    // Cancels a pending timer; a timer that has fired or was cancelled is ignored.
    virtual void CancelTimer(TTimerId AId) = 0;
    // Queues ACall to run on the main thread as soon as the loop turns.
    virtual void Post(std::function<void()> ACall) = 0;
};

// The loop in use: the built-in one until a host installs its own.
TMainLoop& MainLoop();
// Installs AMainLoop (not owned; null goes back to the built-in loop). Call it on the main
// thread before anything uses the loop.
void InstallMainLoop(TMainLoop* AMainLoop);

// A loop that its host pumps. The main thread is the thread that constructed it (the process's
// own instance is built during static initialisation, on the main thread).
class TBuiltinMainLoop : public TMainLoop {
public:
    using TClock = std::chrono::steady_clock;

    TBuiltinMainLoop();
    bool IsMainThread() const override;
    TTimerId StartTimer(int AIntervalMs, std::function<void()> ACallback) override;
    void CancelTimer(TTimerId AId) override;
    void Post(std::function<void()> ACall) override;

    // Runs everything due (queued calls, then expired timers in due order), waiting up to
    // ATimeout for the first item when nothing is due. Returns the number of items run.
    // Main thread only; an exception from an item leaves this call (the item is gone).
    int ProcessMessages(std::chrono::milliseconds ATimeout = std::chrono::milliseconds(0));
    // Pumps until APredicate holds or ATimeout has passed; returns the predicate's last value.
    bool RunUntil(const std::function<bool()>& APredicate, std::chrono::milliseconds ATimeout);
    // Timers not yet fired or cancelled.
    int PendingTimers() const;

private:
    struct TTimer {
        TClock::time_point Due;
        std::function<void()> Callback;
    };
    bool TakeNext(std::function<void()>& AItem);

    std::thread::id FMainThread;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::function<void()>> FQueue;
    std::map<TTimerId, TTimer> FTimers;
    TTimerId FNextId = 1;
};

// The process's built-in loop, whether or not another one is installed.
TBuiltinMainLoop& BuiltinMainLoop();

}  // namespace platform
