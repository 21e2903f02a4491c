// Kit objects on the backend without a display, driven from a GoogleTest
// program: the common harness (kit_harness.h) pumping the backend's own main
// loop, with the backend's controls (null/null_backend.h) where a user would
// act on screen.
#pragma once

#include <string>

#include "kit_harness.h"
#include "null/null_backend.h"

namespace harness {

namespace null = kits::null;

// Runs the backend's main loop until done() holds or the limit passes.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return null::RunUntil(done, limit);
}

// Ends a window from the main thread and pumps until the backend has
// destroyed it.
inline bool CloseWindow(BWindow* window) {
    const std::string title = window->Title();
    window->Lock();
    window->Quit();
    return PumpUntil([&] { return !null::Window(title).found; });
}

}  // namespace harness
