/*
 * Global access to the main loop, and the built-in loop that its host pumps. Any thread can queue
 * calls and start or cancel timers under FLock, waking waiters through FChanged. The main thread
 * drains them in ProcessMessages, which takes queued calls before due timers and runs each item
 * outside the lock. RunUntil repeats ProcessMessages in waits of at most 20 ms until its predicate
 * holds.
 */
#include "platform/MainLoop.h"

#include <algorithm>
#include <atomic>

namespace platform {

namespace {
// Built during static initialisation, on the main thread, and never destroyed, so that a late
// worker thread still finds it at exit.
TBuiltinMainLoop& TheBuiltinLoop = *new TBuiltinMainLoop();
// Atomic so that a thread calling MainLoop reads a whole pointer while another installs one.
std::atomic<TMainLoop*> TheInstalledLoop{nullptr};
}  // namespace

TBuiltinMainLoop& BuiltinMainLoop() { return TheBuiltinLoop; }

TMainLoop& MainLoop()
{
    TMainLoop* installed = TheInstalledLoop.load();
    return installed ? *installed : TheBuiltinLoop;
}

void InstallMainLoop(TMainLoop* AMainLoop) { TheInstalledLoop.store(AMainLoop); }

TBuiltinMainLoop::TBuiltinMainLoop() : FMainThread(std::this_thread::get_id()) {}

bool TBuiltinMainLoop::IsMainThread() const { return std::this_thread::get_id() == FMainThread; }

TTimerId TBuiltinMainLoop::StartTimer(int AIntervalMs, std::function<void()> ACallback)
{
    std::lock_guard lock(FLock);
    // Ids start at 1 and only grow, so 0 never names a timer and an id is never reused.
    const TTimerId id = FNextId++;
    // An interval of 0 or less is due at once, but still runs only when the main thread pumps.
    FTimers.emplace(id, TTimer{TClock::now() + std::chrono::milliseconds(AIntervalMs), std::move(ACallback)});
    FChanged.notify_all();
    return id;
}

void TBuiltinMainLoop::CancelTimer(TTimerId AId)
{
    std::lock_guard lock(FLock);
    // Erasing an id that has fired or was cancelled does nothing.
    FTimers.erase(AId);
}

void TBuiltinMainLoop::Post(std::function<void()> ACall)
{
    std::lock_guard lock(FLock);
    FQueue.push_back(std::move(ACall));
    FChanged.notify_all();
}

int TBuiltinMainLoop::PendingTimers() const
{
    std::lock_guard lock(FLock);
    return static_cast<int>(FTimers.size());
}

// Under FLock: the first queued call, else the earliest expired timer.
bool TBuiltinMainLoop::TakeNext(std::function<void()>& AItem)
{
    if (!FQueue.empty()) {
        AItem = std::move(FQueue.front());
        // Queued calls run in posting order, each before any timer.
        FQueue.erase(FQueue.begin());
        return true;
    }
    auto earliest = FTimers.end();
    // Among timers with the same due time, the lowest id wins, since the map is in id order and
    // the comparison is strict.
    for (auto it = FTimers.begin(); it != FTimers.end(); ++it)
        if (earliest == FTimers.end() || it->second.Due < earliest->second.Due)
            earliest = it;
    if (earliest == FTimers.end() || earliest->second.Due > TClock::now())
        return false;
    AItem = std::move(earliest->second.Callback);
    FTimers.erase(earliest);
    return true;
}

int TBuiltinMainLoop::ProcessMessages(std::chrono::milliseconds ATimeout)
{
    const auto deadline = TClock::now() + ATimeout;
    int count = 0;
    for (;;) {
        std::function<void()> item;
        {
            std::unique_lock lock(FLock);
            while (!TakeNext(item)) {
                // Returns as soon as at least one item ran and nothing more is due, so it never
                // waits after doing work; with a timeout of 0 it only runs what is already due.
                if (count > 0 || TClock::now() >= deadline)
                    return count;
                // Wakes at the earliest timer or at the deadline, whichever comes first; Post and
                // StartTimer also wake it through FChanged.
                auto wakeAt = deadline;
                for (const auto& [id, timer] : FTimers)
                    if (timer.Due < wakeAt)
                        wakeAt = timer.Due;
                FChanged.wait_until(lock, wakeAt);
            }
        }
        ++count;
        item();  // runs without the loop's lock: it may start or cancel timers
    }
}

bool TBuiltinMainLoop::RunUntil(const std::function<bool()>& APredicate, std::chrono::milliseconds ATimeout)
{
    const auto deadline = TClock::now() + ATimeout;
    while (!APredicate()) {
        const auto now = TClock::now();
        // One last check at the deadline.
        if (now >= deadline)
            return APredicate();
        // Each wait is capped at 20 ms so that a predicate changed without any posted item is
        // still seen soon after.
        ProcessMessages(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                                 std::chrono::milliseconds(20)));
    }
    return true;
}

}  // namespace platform
