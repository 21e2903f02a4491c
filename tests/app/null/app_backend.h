// What the application tests need of the backend without a display: nothing
// to prepare, and its main loop run from inside a handler.
#pragma once

#include <chrono>
#include <functional>

#include "null/null_backend.h"

namespace app_backend {

inline void Prepare() {}

// Runs the main loop from inside a handler, as an alert's modal loop does,
// until done() holds and a little longer. False if done() never held.
inline bool RunNestedLoop(const std::function<bool()>& done) {
    using namespace std::chrono_literals;
    const bool held = kits::null::RunUntil(done, 10s);
    kits::null::RunUntil([] { return false; }, 20ms);
    return held;
}

}  // namespace app_backend
