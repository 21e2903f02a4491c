// The lock of a GL view's context. Internal to the kits.
//
// Counted per thread, like CountedLock: one thread at a time holds it, as
// often as it has locked. Besides, the last holder may keep the context
// current after its last Unlock() when nobody else waits ("kept"): making a
// context current and releasing it cost an X round trip and a flush, which a
// thread that draws frame after frame would pay every frame for nothing.
//
// To every other thread a kept context is free: its Lock() asks the keeper
// to let go and waits until it has. Only the keeper can let go (with GLX and
// EGL a context current in one thread cannot be made current in another, nor
// released from it), so it does at its own next Lock() (and then lets the
// waiting thread in first), before it waits in the kits (see backend/waits.h)
// and when it ends. WaitUntilNotKept() is the same request without taking
// the lock, for destroying the context. Its waits are the kits' waits
// (backend/waits.h): the hook lets go of any context the waiting thread keeps.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "backend/waits.h"
#include "support/SupportDefs.h"

namespace kits {

class ContextLock {
public:
    enum class Taken {
        Nested,      // the caller held it already
        StillKept,   // the caller kept the context: it is still current
        NotCurrent,  // the caller must make the context current
    };

    // Takes the lock. `release` makes the context not current in the calling
    // thread; it runs under the lock's mutex.
    template <typename Release>
    Taken Lock(Release release) {
        const auto me = std::this_thread::get_id();
        std::unique_lock lock(mutex_);
        if (depth_ > 0 && owner_ == me) {
            ++depth_;
            return Taken::Nested;
        }
        bool yielded = false;
        const uint64 turn = turns_;
        if (keeper_ == me && (waiters_ > 0 || askers_ > 0)) {
            release();
            keeper_ = {};
            yielded = waiters_ > 0;
            cv_.notify_all();
        }
        ++waiters_;
        Wait(cv_, lock, [&] {
            return depth_ == 0 && (keeper_ == std::thread::id() || keeper_ == me) && (!yielded || turns_ != turn);
        });
        --waiters_;
        owner_ = me;
        depth_ = 1;
        ++turns_;
        if (keeper_ == me) {
            keeper_ = {};
            return Taken::StillKept;
        }
        return Taken::NotCurrent;
    }

    // Gives up one hold. After the last one, the context stays current in
    // the calling thread if `keep` and nobody waits; otherwise `release` runs.
    // Returns the depth left, or -1 if the calling thread does not hold it.
    template <typename Release>
    int32 Unlock(bool keep, Release release) {
        std::unique_lock lock(mutex_);
        if (depth_ == 0 || owner_ != std::this_thread::get_id()) return -1;
        const int32 left = --depth_;
        if (left == 0) {
            owner_ = {};
            if (keep && waiters_ == 0 && askers_ == 0)
                keeper_ = std::this_thread::get_id();
            else
                release();
            // Notified with the mutex held, as CountedLock does.
            cv_.notify_all();
        }
        return left;
    }

    // The calling thread lets go of the context if it keeps it, and either
    // always or only when another thread is asking for it. True if it did.
    template <typename Release>
    bool LetGo(bool always, Release release) {
        std::unique_lock lock(mutex_);
        if (keeper_ != std::this_thread::get_id() || (!always && waiters_ == 0 && askers_ == 0)) return false;
        release();
        keeper_ = {};
        cv_.notify_all();
        return true;
    }

    // Returns once no thread keeps the context; the calling thread lets go
    // itself if it is the keeper.
    template <typename Release>
    void WaitUntilNotKept(Release release) {
        std::unique_lock lock(mutex_);
        if (keeper_ == std::this_thread::get_id()) {
            release();
            keeper_ = {};
            cv_.notify_all();
            return;
        }
        ++askers_;
        Wait(cv_, lock, [&] { return keeper_ == std::thread::id(); });
        --askers_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::thread::id owner_;
    int32 depth_ = 0;
    std::thread::id keeper_;  // keeps the context current; only while depth_ == 0
    int32 waiters_ = 0;       // threads waiting in Lock()
    int32 askers_ = 0;        // threads waiting in WaitUntilNotKept()
    uint64 turns_ = 0;        // times the lock was taken
};

}  // namespace kits
