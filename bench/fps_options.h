// fps_bench's command line, and the allocator setting it runs under.
#pragma once

#include <string>

namespace fps {

struct Options {
    double seconds = 3.0;
    double warmup = 1.0;
    int rounds = 3;
    std::string reference;  // the reference program; next to this one by default
    bool view_only = false;
    bool continuous_run = false;
    bool steady_malloc = true;
};

// Parses the command line; false (with a message) on anything unknown.
bool ParseArguments(int argc, char** argv, Options& options);

// Unless --natural-malloc, runs this program again with the allocator kept
// steady (see fps_bench.cpp); returns only if that is not needed, or with
// false if it failed.
bool RerunWithSteadyMalloc(const Options& options, char** argv);

}  // namespace fps
