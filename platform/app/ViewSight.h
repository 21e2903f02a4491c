// Whether a GL view can be seen, as its backend reports it
// (events::Exposed). Internal to the kits.
//
// A thread of the program that presents the view's frames waits while the
// view, once seen, cannot be seen, with no timer: the main thread lets it
// go when the backend reports the view seen again, and a join of the
// drawing thread (wait_for_thread, which every quit ends in) lets it out at
// once. Until the view is first seen its frames are presented as they come
// (the program starts drawing before its window is shown).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kits {

class ViewSight {
public:
    // Main thread (events::Exposed).
    void Set(bool seen);
    // The drawing thread, before it presents a frame, holding the view's GL
    // lock; a thread made by spawn_thread only (backend/waits.h, EndWatch).
    // Returns once the view can be seen, or has never been, or the thread
    // is asked to end.
    void WaitUntilSeen();

private:
    static void Wake(void* sight);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool seen_ = false;
    bool ever_seen_ = false;
    // Once seen and not now: what a frame looks at first, without the lock.
    // A frame that misses a hide began before it; should it then wait for
    // the display, the backend turns it back and it looks again.
    std::atomic<bool> unseen_{false};
};

}  // namespace kits
