// Each of the view's rounds in a process of its own, started as the program
// is: fps_bench runs itself again with --view-round, which runs the view
// (fps_view) and prints its figures on one line for the first to read.
#pragma once

#include "fps_options.h"
#include "fps_view.h"

namespace fps {

// In the process that fps_bench started: one round, its line; the status.
int ViewRound(const Options& options);

// In fps_bench: one round in a new process, without GLIBC_TUNABLES.
ViewResult RunViewProcess(const Options& options);

}  // namespace fps
