// fps_bench — the frame rate of the program's own window against the plainest
// program that draws the same frames (reference_frames), on the same display,
// each after a warm-up, as they ship: nobody starts them with an allocator
// setting. Each round runs three, in an order that turns round by round, so
// that a drift in the machine's load favours none: the view, the reference,
// and the reference with the C library's allocator tuned to keep its freed
// pages (GLIBC_TUNABLES=glibc.malloc.top_pad=67108864; with software GL its
// large buffers are otherwise given back and faulted in again every frame,
// at random, see platform/app/Allocator.cpp, which the kits set for the
// program at start). The summary gives the medians and the goals: the view
// at least as fast as the tuned reference, and its slowest round at least
// 0.8 of its fastest.
//
//   fps_bench [--seconds S] [--warmup W] [--rounds N] [--reference PATH]
//             [--view-only] [--continuous-run]
//
// --continuous-run sends the view its "continuous run" message first, so that
// the render thread takes a generation from the calculation thread with every
// frame (the two-semaphore handshake); by default it draws without it, as the
// program's window does.
//
// Every run is a process of its own, started the way the program is (the
// view's by running this program again, fps_view_round), with GLIBC_TUNABLES
// removed from its environment but for the tuned reference.
//
// The view's frames are counted at the swap itself: this executable defines
// the window system's swap call, counts it and passes it on (fps_swaps.cpp),
// so the program runs unchanged. After the run the count is checked against
// the view's X angle, which advances two degrees with every frame drawn.
//
// CPU figures come from /proc/self/task/<tid>/stat (utime + stime, in clock
// ticks) sampled at the start and the end of the measured span; the main
// thread's also from schedstat (nanoseconds on the CPU).
//
// The parts: fps_options (command line), fps_view (the window's run),
// fps_view_round (that run in a process of its own), fps_reference (the
// reference's run), fps_spawn (running a process, its output captured),
// fps_cpu (threads' CPU from /proc), fps_report (a round's lines),
// fps_summary (the medians and goals); this file runs the rounds.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "fps_options.h"
#include "fps_reference.h"
#include "fps_report.h"
#include "fps_summary.h"
#include "fps_view.h"
#include "fps_view_round.h"

using namespace fps;

namespace {

using Seconds = std::chrono::duration<double>;

// The machine's load average, as /proc/loadavg has it.
std::string LoadAverage() {
    char load[128] = "?";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(load, sizeof load, f)) load[0] = '\0';
        std::fclose(f);
    }
    std::string text = load;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options)) return 2;
    if (options.view_round) return ViewRound(options);
    std::printf(
        "fps_bench: %d round(s) of the view%s%s, each %.1f s warm-up + %.1f s measured, each a process of its own;"
        " load average %s\n",
        options.rounds, options.continuous_run ? " (continuous run)" : "",
        options.view_only ? "" : ", the reference and the reference with a tuned allocator in turn", options.warmup,
        options.seconds, LoadAverage().c_str());
    std::printf("fps_bench: the view and the reference as shipped run without GLIBC_TUNABLES; the tuned one with %s\n",
                kTunedAllocator);
    std::fflush(stdout);

    // A hang anywhere ends the run instead of stalling it.
    const double budget = options.rounds * (3 * (options.warmup + options.seconds) + 90);
    std::thread([budget] {
        std::this_thread::sleep_for(Seconds(budget));
        std::fprintf(stderr, "fps_bench: still running after %.0f s; giving up\n", budget);
        std::fflush(stderr);
        _exit(3);
    }).detach();

    Series view, reference, tuned;
    std::vector<double> ratios;  // the view against the tuned reference, per round
    double main_cpu = 0, main_run = 0, measured = 0;
    for (int round = 1; round <= options.rounds; ++round) {
        // Three runs, the order turning with each round: view, reference,
        // tuned; then reference, tuned, view; and so on.
        double view_fps = 0, tuned_fps = 0;
        const int kinds = options.view_only ? 1 : 3;
        for (int i = 0; i < kinds; ++i) {
            const int kind = (i + round - 1) % kinds;
            if (kind == 0) {
                const ViewResult v = RunViewProcess(options);
                if (!ReportView(round, v)) return 1;
                view_fps = double(v.frames) / v.elapsed;
                view.Add(view_fps, 1000.0 * v.cpu.draw / double(v.frames));
                main_cpu += v.cpu.main;
                main_run += v.cpu.main_run;
                measured += v.elapsed;
            } else {
                const bool is_tuned = kind == 2;
                const ReferenceResult r = RunReference(options, is_tuned);
                if (!ReportReference(round, is_tuned, r)) return 1;
                (is_tuned ? tuned : reference).Add(r.fps, 1000.0 * r.thread_cpu / double(r.frames));
                if (is_tuned) tuned_fps = r.fps;
            }
        }
        if (!options.view_only) {
            ratios.push_back(view_fps / tuned_fps);
            std::printf("round %d  view / tuned reference     %7.2f\n", round, view_fps / tuned_fps);
        }
    }

    PrintSummary(view, reference, tuned, ratios, options.view_only);
    std::printf(
        "main thread CPU %.2f %% of one core while drawThread runs flat out (utime+stime %.2f s in %.1f s;"
        " schedstat %.4f s)\n",
        Percent(main_cpu, measured), main_cpu, measured, main_run);
    return 0;
}
