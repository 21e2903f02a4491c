// The main thread, as the kits know it: the one that made the BApplication.
// Kept here for the kits and every backend alike (backend/backend.h).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/Internal.h"
#include "backend/backend.h"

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

void AssertMainThread(const char* function) {
    if (InMainThread()) return;
    std::fprintf(stderr, "kits: %s called outside the main thread\n", function);
    std::abort();
}

}  // namespace backend
}  // namespace kits
