// Engine thread identities: a 32-bit serial per thread, handed out once and never reused, so that
// log lines of a thread that has ended can never reach a job of a later thread (0 = none).
#pragma once

#include <cstdint>

// The calling thread's serial; the first call on a thread assigns the next free one.
uint32_t CurrentThreadID();

// A fresh serial for a thread that does not run yet; the thread takes it with AdoptThreadID
// before anything else, so its identity is known to whoever starts it.
uint32_t NewThreadID();
void AdoptThreadID(uint32_t AThreadID);
