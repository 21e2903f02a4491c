// One measured run of the program's own window: the frames it presents
// (counted at the swap, fps_swaps.cpp) and its threads' CPU over a span that
// starts after a warm-up.
#pragma once

#include <cstdint>
#include <string>

#include "fps_cpu.h"
#include "fps_options.h"
#include "support/SupportDefs.h"

namespace fps {

// The view's figures over the measured span.
struct ViewResult {
    bool ok = false;
    std::string error;
    std::uint64_t frames = 0;
    double elapsed = 0;
    CpuSample cpu;    // used during the span
    long faults = 0;  // minor page faults during the span
    std::uint64_t total_swaps = 0;
    int32 final_x_angle = -1;
};


ViewResult RunView(const Options& options);

}  // namespace fps
