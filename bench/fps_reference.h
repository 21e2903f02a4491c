// One run of reference_frames, the plainest program that draws the same
// frames, and the figures of its one result line.
#pragma once

#include <string>

#include "fps_options.h"

namespace fps {

// The reference program's figures, from its one result line.
struct ReferenceResult {
    bool ok = false;
    std::string error;
    double fps = 0;
    long frames = 0;
    double elapsed = 0;
    double cpu = 0;
    double thread_cpu = 0;
    long faults = 0;
};

ReferenceResult RunReference(const Options& options);

}  // namespace fps
