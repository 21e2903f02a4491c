// The key to the kit-only members of public classes. Internal to the kits.
//
// Members that only the kits may call take a kits::Badge<kits::Internal>
// (support/Badge.h); the kits' code makes one with Internal::Key().
#pragma once

#include "support/Badge.h"

namespace kits {

class Internal {
public:
    static constexpr Badge<Internal> Key() { return {}; }
};

// The main thread (app/MainThread.cpp, backend::InMainThread): the calling
// thread is it from now on (the BApplication is being made, before its
// backend starts), and no thread is once the backend has stopped.
void MainThreadBegins();
void MainThreadEnds();

}  // namespace kits
