// One run of reference_frames, the plainest program that draws the same
// frames, as shipped or with a tuned allocator, and the figures of its one
// result line.
#pragma once

#include <string>

#include "fps_options.h"

namespace fps {

// The tuned reference's allocator: keep 64 MiB of freed memory at the top of
// each heap rather than handing it back (this also fixes the thresholds
// that the allocator otherwise moves as it goes).
inline constexpr const char* kTunedAllocator = "GLIBC_TUNABLES=glibc.malloc.top_pad=67108864";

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

// Runs it without GLIBC_TUNABLES, or with kTunedAllocator if `tuned`.
ReferenceResult RunReference(const Options& options, bool tuned);

}  // namespace fps
