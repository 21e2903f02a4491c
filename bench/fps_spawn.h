// Runs a program to its end with its standard output captured, for
// fps_bench's rounds in processes of their own.
#pragma once

#include <string>
#include <vector>

namespace fps {

struct Captured {
    bool ok = false;     // started, ended by itself in time, status 0
    std::string error;   // why not
    std::string output;  // its standard output
};

// Runs `args` (args[0] the path) with this process's environment, less the
// variables named in `unset`, plus `set` ("NAME=VALUE"); killed after
// `timeout_s` seconds.
Captured RunCaptured(const std::vector<std::string>& args, const std::vector<std::string>& unset,
                     const std::vector<std::string>& set, double timeout_s);

}  // namespace fps
