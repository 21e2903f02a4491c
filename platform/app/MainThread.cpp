// The main thread, as the kits know it: the one that made the BApplication;
// and Call(), which waits for it.
// Kept here for the kits and every backend alike (backend/backend.h).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "app/Internal.h"
#include "backend/backend.h"
#include "backend/waits.h"

namespace kits {

namespace {

// Written before the backend starts, so before any other thread of the
// kits exists; cleared once it has stopped.
std::thread::id g_main_thread;
std::atomic<bool> g_recorded{false};

}  // namespace

void MainThreadBegins() {
    g_main_thread = std::this_thread::get_id();
    g_recorded = true;
}

void MainThreadEnds() { g_recorded = false; }

namespace backend {

bool InMainThread() { return !g_recorded || std::this_thread::get_id() == g_main_thread; }

void Call(const std::function<void()>& task) {
    if (InMainThread()) {
        task();
        return;
    }
    std::promise<void> done;
    std::future<void> ran = done.get_future();
    if (!Post([&] {
            task();
            done.set_value();
        })) {
        task();
        return;
    }
    Wait(true, [&] { ran.wait(); });
}

void AssertMainThread(const char* function) {
    if (InMainThread()) return;
    std::fprintf(stderr, "kits: %s called outside the main thread\n", function);
    std::abort();
}

}  // namespace backend
}  // namespace kits
