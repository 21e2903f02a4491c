// Every wait of the kits, and what a thread gives up before it. Internal to
// the kits.
//
// A thread may keep something that other threads can ask for while it runs
// on (a GL view's context kept current after its last UnlockGL()). Only that
// thread can let it go, so every wait of the kits goes through the helpers
// below, which call the thread's hook first: with long_wait true before a
// wait that may last (a semaphore without a timeout or one over 1 ms, a
// join, a sleep over 1 ms, a looper's queue or lock, a GL view's lock, a
// call into the main thread, an alert), where it must let go; with long_wait
// false before a short one, where it lets go only if someone is asking. A
// wait that skipped the hook could wait for a thread that waits for the
// context it keeps. A new wait in the kits uses these helpers too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "support/SupportDefs.h"

namespace kits {

using WaitHook = void (*)(bool long_wait);

// The calling thread's hook; nullptr clears it.
void SetWaitHook(WaitHook hook);

// Runs the calling thread's hook, if it has one.
void BeforeWait(bool long_wait);

// Waits longer than this count as long.
inline constexpr bigtime_t kLongWait = 1000;  // microseconds

// Waits on `cv` until ready() holds, as cv.wait(lock, ready) does. If it is
// going to wait at all, the hook runs first, with `lock` released (the hook
// may take locks of its own).
template <typename Ready>
void Wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Ready ready) {
    if (ready()) return;
    lock.unlock();
    BeforeWait(true);
    lock.lock();
    cv.wait(lock, ready);
}

// The same until a deadline; false if it passed first. `long_wait` says how
// long the wait may be (see above).
template <typename Ready>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               std::chrono::steady_clock::time_point deadline, bool long_wait, Ready ready) {
    if (ready()) return true;
    lock.unlock();
    BeforeWait(long_wait);
    lock.lock();
    return cv.wait_until(lock, deadline, ready);
}

// Any other wait (a join, a sleep, a future): `wait` runs after the hook,
// and its result is returned.
template <typename Block>
decltype(auto) Wait(bool long_wait, Block&& wait) {
    BeforeWait(long_wait);
    return std::forward<Block>(wait)();
}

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
