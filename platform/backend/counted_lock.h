// A recursive lock counted per thread: a looper's lock, and a GL view's
// lock where a backend has no context to keep (null/). Internal to the kits
// and their backends.
//
// Held() and Depth() answer for the calling thread only, so a thread can
// ask whether it holds the lock without racing the others.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "backend/waits.h"
#include "support/SupportDefs.h"

namespace kits {

class CountedLock {
public:
    // Returns the calling thread's depth after taking the lock.
    int32 Lock() {
        const auto me = std::this_thread::get_id();
        std::unique_lock lock(mutex_);
        if (depth_ > 0 && owner_ == me) return ++depth_;
        Wait(cv_, lock, [this] { return depth_ == 0; });
        owner_ = me;
        return depth_ = 1;
    }
    // Returns the depth left, or -1 if the calling thread does not hold it.
    int32 Unlock() {
        std::unique_lock lock(mutex_);
        if (depth_ == 0 || owner_ != std::this_thread::get_id()) return -1;
        const int32 left = --depth_;
        if (left == 0) {
            owner_ = std::thread::id();
            // Notified with the mutex held: the next holder may destroy the
            // lock (a quitting looper deletes itself) once the mutex is free.
            cv_.notify_one();
        }
        return left;
    }
    bool Held() const { return Depth() > 0; }
    int32 Depth() const {
        std::lock_guard lock(mutex_);
        return depth_ > 0 && owner_ == std::this_thread::get_id() ? depth_ : 0;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::thread::id owner_;
    int32 depth_ = 0;
};

}  // namespace kits
