// What a thread gives up before it waits in the kits. Internal to the kits.
//
// A thread may keep something that other threads can ask for while it runs
// on (a GL view's context kept current after its last UnlockGL()). Only that
// thread can let it go, so the kits call its hook before it waits: with
// long_wait true before a wait that may last (a semaphore without a timeout
// or one over 1 ms, a join, a sleep over 1 ms, a looper's queue or lock, a
// call into the main thread), where it must let go; with long_wait false
// before a short one, where it lets go only if someone is asking.
#pragma once

#include "support/SupportDefs.h"

namespace kits {

using WaitHook = void (*)(bool long_wait);

// The calling thread's hook; nullptr clears it.
void SetWaitHook(WaitHook hook);

// Runs the calling thread's hook, if it has one.
void BeforeWait(bool long_wait);

// Waits longer than this count as long.
inline constexpr bigtime_t kLongWait = 1000;  // microseconds

// True in threads made by spawn_thread (the program's and the loopers').
bool InSpawnedThread();

}  // namespace kits
