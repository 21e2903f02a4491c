#include "fps_options.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fps {

namespace {

// The allocator setting unless --natural-malloc: keep 64 MiB of freed memory at
// the top of each heap rather than handing it back (this also fixes the
// thresholds that the allocator otherwise moves as it goes).
constexpr const char* kSteadyTunables = "glibc.malloc.top_pad=67108864";
constexpr const char* kSteadyMarker = "FPS_BENCH_STEADY_MALLOC";

}  // namespace

bool ParseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--seconds" && has_value) {
            options.seconds = std::atof(argv[++i]);
        } else if (arg == "--warmup" && has_value) {
            options.warmup = std::atof(argv[++i]);
        } else if (arg == "--rounds" && has_value) {
            options.rounds = std::atoi(argv[++i]);
        } else if (arg == "--reference" && has_value) {
            options.reference = argv[++i];
        } else if (arg == "--view-only") {
            options.view_only = true;
        } else if (arg == "--continuous-run") {
            options.continuous_run = true;
        } else if (arg == "--natural-malloc") {
            options.steady_malloc = false;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--seconds S] [--warmup W] [--rounds N] [--reference PATH] [--view-only]"
                         " [--continuous-run] [--natural-malloc]\n",
                         argv[0]);
            return false;
        }
    }
    if (options.seconds <= 0 || options.warmup < 0 || options.rounds < 1) {
        std::fprintf(stderr, "%s: --seconds must be > 0, --warmup >= 0 and --rounds >= 1\n", argv[0]);
        return false;
    }
    if (options.reference.empty()) {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string dir = ".";
        if (n > 0) {
            self[n] = '\0';
            dir = self;
            dir.erase(dir.rfind('/'));
        }
        options.reference = dir + "/reference_frames";
    }
    return true;
}

bool RerunWithSteadyMalloc(const Options& options, char** argv) {
    if (!options.steady_malloc || std::getenv(kSteadyMarker) != nullptr) return true;
    // The settings are read at start-up: run again with them; the
    // reference inherits them.
    std::string tunables = kSteadyTunables;
    if (const char* old = std::getenv("GLIBC_TUNABLES"); old != nullptr && *old != '\0')
        tunables = std::string(old) + ":" + tunables;
    setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
    setenv(kSteadyMarker, "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("fps_bench: execv");
    return false;
}

}  // namespace fps
