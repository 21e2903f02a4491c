/*
 * Runs the reference program as a child process and reads its figures back from the text it
 * prints. The child gets the same warm-up and span as the view, so that the rates compare. A
 * failed run or a missing result line comes back as ok = false with the reason in error.
 */
#include "fps_reference.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fps_spawn.h"

namespace fps {

ReferenceResult RunReference(const Options& options, bool tuned) {
    ReferenceResult result;
    std::vector<std::string> set;
    if (tuned) set.emplace_back(kTunedAllocator);
    const Captured run = RunCaptured(
        {options.reference, "--seconds", std::to_string(options.seconds), "--warmup", std::to_string(options.warmup)},
        {"GLIBC_TUNABLES"}, set, options.warmup + options.seconds + 30);
    if (!run.ok) {
        result.error = "the reference: " + run.error;
        return result;
    }
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // The result counts only when the six fields convert; a line that does not begin with
        // "reference" gives 0 and is passed over.
        if (std::sscanf(line.c_str(),
                        "reference %lf fps (%ld frames in %lf s, process CPU %lf s, thread CPU %lf s,"
                        " minor faults %ld)",
                        &result.fps, &result.frames, &result.elapsed, &result.cpu, &result.thread_cpu,
                        &result.faults) == 6)
            result.ok = true;
    }
    if (!result.ok) result.error = "no result line from the reference: " + run.output;
    return result;
}

}  // namespace fps
