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

// The main thread as the kits know it, for the whole process: it outlives
// every application, and any thread asks it (InMainThread).
struct MainThreadState {
    // Written before the backend starts, so before any other thread of the
    // kits exists; while `recorded`, the main thread.
    std::thread::id id;
    // Set until the backend has stopped.
    std::atomic<bool> recorded{false};
};
MainThreadState g_main;

}  // namespace

void MainThreadBegins() {
    g_main.id = std::this_thread::get_id();
    g_main.recorded = true;
}

void MainThreadEnds() { g_main.recorded = false; }

namespace backend {

bool InMainThread() { return !g_main.recorded || std::this_thread::get_id() == g_main.id; }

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
