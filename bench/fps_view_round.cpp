/*
 * Holds both ends of the view's run in its own process. RunViewProcess starts this program again
 * with --view-round; that child measures through ViewRound and prints one line, which the parent
 * scans back into a ViewResult. Numbers pass as text with six decimals.
 */
#include "fps_view_round.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fps_spawn.h"

namespace fps {

namespace {

// One format serves printf and sscanf, so the two ends cannot drift apart; a new field also needs
// an argument in both calls and a higher count than 11.
constexpr const char* kViewLine =
    "view-round frames %llu elapsed %lf main %lf main_run %lf draw %lf calc %lf driver %lf other %lf faults %ld"
    " swaps %llu angle %d";

}  // namespace

int ViewRound(const Options& options) {
    const ViewResult v = RunView(options);
    if (!v.ok) {
        std::fprintf(stderr, "fps_bench: %s\n", v.error.c_str());
        return 1;
    }
    std::printf(kViewLine, (unsigned long long)v.frames, v.elapsed, v.cpu.main, v.cpu.main_run, v.cpu.draw,
                v.cpu.calc, v.cpu.driver, v.cpu.other, v.faults, (unsigned long long)v.total_swaps,
                v.final_x_angle);
    std::printf("\n");
    return 0;
}

ViewResult RunViewProcess(const Options& options) {
    ViewResult result;
    std::vector<std::string> args = {options.self, "--view-round", "--seconds", std::to_string(options.seconds),
                                     "--warmup",   std::to_string(options.warmup)};
    if (options.continuous_run) args.emplace_back("--continuous-run");
    // The extra 60 s leave room for the child's own two limits of 20 s, for the first frame and
    // for quitting, so its own message comes first.
    const Captured run = RunCaptured(args, {"GLIBC_TUNABLES"}, {}, options.warmup + options.seconds + 60);
    if (!run.ok) {
        result.error = "the view's round: " + run.error;
        return result;
    }
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // %llu needs exactly this type, which uint64_t need not be, so the counts are scanned here
        // and copied over.
        unsigned long long frames = 0, swaps = 0;
        if (std::sscanf(line.c_str(), kViewLine, &frames, &result.elapsed, &result.cpu.main, &result.cpu.main_run,
                        &result.cpu.draw, &result.cpu.calc, &result.cpu.driver, &result.cpu.other, &result.faults,
                        &swaps, &result.final_x_angle) == 11) {
            result.frames = frames;
            result.total_swaps = swaps;
            result.ok = frames > 0;
        }
    }
    if (!result.ok) result.error = "no result line from the view's round: " + run.output;
    return result;
}

}  // namespace fps
