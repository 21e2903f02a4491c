/*
 * Fills Options in two stages. The arguments are read and their ranges checked first; then the
 * program's own path is looked up, and the reference's path is derived from it unless one was
 * given. Later stages rely on the ranges kept here, since they divide by the measured time and by
 * figures of at least one round.
 */
#include "fps_options.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fps {

bool ParseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A value option that comes last has no value, fails its test below and ends at the usage
        // message.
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
        } else if (arg == "--view-round") {
            options.view_round = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--seconds S] [--warmup W] [--rounds N] [--reference PATH] [--view-only]"
                         " [--continuous-run]\n",
                         argv[0]);
            return false;
        }
    }
    // atof and atoi give 0 for text that is no number, so "--seconds abc" is refused here.
    if (options.seconds <= 0 || options.warmup < 0 || options.rounds < 1) {
        std::fprintf(stderr, "%s: --seconds must be > 0, --warmup >= 0 and --rounds >= 1\n", argv[0]);
        return false;
    }
    char self[4096];
    // readlink adds no terminator, so one byte is held back for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = ".";
    if (n > 0) {
        self[n] = '\0';
        options.self = self;
        dir = self;
        dir.erase(dir.rfind('/'));
    } else {
        options.self = argv[0];
    }
    if (options.reference.empty()) options.reference = dir + "/reference_frames";
    return true;
}

}  // namespace fps
