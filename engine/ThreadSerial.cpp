/*
 * Hands out thread serials from one process-wide counter and keeps each thread's serial in
 * thread-local storage once it is assigned or adopted.
 */
#include "engine/ThreadSerial.h"

#include <atomic>

namespace {
std::atomic<uint32_t> NextThreadID{1};
thread_local uint32_t ThisThreadID = 0;
}  // namespace

uint32_t NewThreadID()
{
    uint32_t id = NextThreadID.fetch_add(1);
    while (id == 0)  // only after 2^32 threads; 0 stays "none"
        id = NextThreadID.fetch_add(1);
    return id;
}

uint32_t CurrentThreadID()
{
    // A thread that never adopted a serial takes a fresh one on its first call.
    if (ThisThreadID == 0)
        ThisThreadID = NewThreadID();
    return ThisThreadID;
}

void AdoptThreadID(uint32_t AThreadID) { ThisThreadID = AThreadID; }
