// fps_bench's command line.
#pragma once

#include <string>

namespace fps {

struct Options {
    double seconds = 4.0;
    double warmup = 1.0;
    int rounds = 4;
    std::string reference;  // the reference program; next to this one by default
    std::string self;       // this program, run again for each of the view's rounds
    bool view_only = false;
    bool continuous_run = false;
    bool view_round = false;  // run one round of the view here, its figures on one line
};

// Parses the command line; false (with a message) on anything unknown.
bool ParseArguments(int argc, char** argv, Options& options);

}  // namespace fps
