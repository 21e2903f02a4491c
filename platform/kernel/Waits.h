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

// A thread made by spawn_thread is asked to end once another thread begins
// to wait for it (wait_for_thread): whoever joins it wants it back. A wait
// that lasts until the display says so (a window shown again) and has no
// timer ends at once then, so that the join is never held by it.
//
// Whether the calling thread is asked to end (false in other threads).
bool AskedToEnd();
// While one lives in a thread made by spawn_thread, `wake` is called, in
// the joining thread, when a thread begins to wait for it (one that began
// before shows in AskedToEnd()). `wake` must not wait for the watching
// thread; the watcher makes and ends it holding no lock `wake` takes. One
// lives at a time in a thread. Elsewhere it does nothing.
class EndWatch {
public:
    explicit EndWatch(void (*wake)(void*), void* data);
    ~EndWatch();
    EndWatch(const EndWatch&) = delete;
    EndWatch& operator=(const EndWatch&) = delete;

private:
    bool watching_ = false;
};

}  // namespace kits
