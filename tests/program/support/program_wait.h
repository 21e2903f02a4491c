// Bounded waits for the program's tests: a hang fails instead of stalling.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "kernel/OS.h"

namespace program_test {

// Polls `done` every 200 µs for up to `seconds`; false if it never held.
inline bool WaitUntil(const std::function<bool()>& done, double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        snooze(200);
    }
    return true;
}

// Runs `task` in a thread of its own and waits for it. A task still running
// after `seconds` is a hang: the program ends at once with a message, since
// a stuck thread cannot be taken back.
inline void Within(double seconds, const char* what, const std::function<void()>& task) {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    std::thread worker([&] {
        task();
        std::lock_guard lock(mutex);
        finished = true;
        cv.notify_all();
    });
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return finished; })) {
        std::fprintf(stderr, "hang: %s did not return within %.0f s\n", what, seconds);
        std::fflush(stderr);
        std::_Exit(2);
    }
    lock.unlock();
    worker.join();
}

}  // namespace program_test
