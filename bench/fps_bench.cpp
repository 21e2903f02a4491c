// fps_bench — the frame rate of the program's own window against the plainest
// program that draws the same frames (reference_frames), on the same display,
// one after the other, each after a warm-up. Each round runs both, the two
// taking turns at going first, so that a drift in the machine's load favours
// neither; the summary takes medians over the rounds.
//
//   fps_bench [--seconds S] [--warmup W] [--rounds N] [--reference PATH]
//             [--view-only] [--continuous-run] [--natural-malloc]
//
// --continuous-run sends the view its "continuous run" message first, so that
// the render thread takes a generation from the calculation thread with every
// frame (the two-semaphore handshake); by default it draws without it, as the
// program's window does.
//
// Mesa frees and allocates large buffers every frame; depending on how the C
// library's allocator happens to trim its heap, either program may fall into
// giving those pages back and faulting them in again each frame, which can
// halve its frame rate for the whole run, at random. So both run with the
// allocator told to keep a large top pad (GLIBC_TUNABLES, set by running this
// program again; the reference inherits it), and the two compare like with
// like. --natural-malloc leaves the allocator as it is; the minor faults a
// frame show which regime each side ran in.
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
// The parts: fps_options (command line, allocator), fps_view (the window's
// run), fps_reference (the reference's run), fps_cpu (threads' CPU from
// /proc), fps_report (a round's lines); this file runs the rounds and sums up.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fps_options.h"
#include "fps_reference.h"
#include "fps_report.h"
#include "fps_view.h"
#include "stats.h"

using namespace fps;

namespace {

using Seconds = std::chrono::duration<double>;

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options)) return 2;
    if (!RerunWithSteadyMalloc(options, argv)) return 1;
    std::printf(
        "fps_bench: %d round(s) of the view%s and the reference in turn, each %.1f s warm-up + %.1f s"
        " measured\n",
        options.rounds, options.continuous_run ? " (continuous run)" : "", options.warmup, options.seconds);
    if (options.steady_malloc)
        std::printf("fps_bench: allocator kept steady: GLIBC_TUNABLES=%s\n", getenv("GLIBC_TUNABLES"));
    else
        std::printf("fps_bench: allocator as it comes (--natural-malloc)\n");
    std::fflush(stdout);

    // A hang anywhere ends the run instead of stalling it.
    const double budget = options.rounds * (2 * (options.warmup + options.seconds) + 60);
    std::thread([budget] {
        std::this_thread::sleep_for(Seconds(budget));
        std::fprintf(stderr, "fps_bench: still running after %.0f s; giving up\n", budget);
        std::fflush(stderr);
        _exit(3);
    }).detach();

    std::vector<double> view_fps, reference_fps, ratios, draw_ms, reference_ms;
    int uneven_rounds = 0;
    double main_cpu = 0, main_run = 0, measured = 0;
    for (int round = 1; round <= options.rounds; ++round) {
        // Even rounds run the reference first.
        const bool reference_first = !options.view_only && round % 2 == 0;
        ReferenceResult reference;
        if (reference_first) {
            reference = RunReference(options);
            if (!ReportReference(round, reference)) return 1;
        }
        const ViewResult view = RunView(options);
        if (!ReportView(round, view)) return 1;
        const double fps = double(view.frames) / view.elapsed;
        view_fps.push_back(fps);
        draw_ms.push_back(1000.0 * view.cpu.draw / double(view.frames));
        main_cpu += view.cpu.main;
        main_run += view.cpu.main_run;
        measured += view.elapsed;
        if (options.view_only) continue;
        if (!reference_first) {
            reference = RunReference(options);
            if (!ReportReference(round, reference)) return 1;
        }

        reference_fps.push_back(reference.fps);
        reference_ms.push_back(1000.0 * reference.thread_cpu / double(reference.frames));
        ratios.push_back(fps / reference.fps);
        std::printf("round %d  ratio      %7.2f\n", round, fps / reference.fps);
        // Hundreds of faults a frame on one side and not the other: the two
        // ran in different allocator regimes.
        const double view_faults = double(view.faults) / double(view.frames);
        const double reference_faults = double(reference.faults) / double(reference.frames);
        if (std::max(view_faults, reference_faults) > 500 &&
            std::max(view_faults, reference_faults) > 5 * std::min(view_faults, reference_faults))
            ++uneven_rounds;
    }

    std::printf("\n");
    if (options.view_only)
        std::printf("view %.1f fps (median of %d)\n", stats::Median(view_fps), options.rounds);
    else
        std::printf(
            "view %.1f fps, reference %.1f fps, ratio %.2f (medians over %d rounds; the ratio is the rounds')\n",
            stats::Median(view_fps), stats::Median(reference_fps), stats::Median(ratios), options.rounds);
    if (!options.view_only)
        std::printf("drawing thread CPU a frame: view %.2f ms, reference %.2f ms, ratio %.2f (medians)\n",
                    stats::Median(draw_ms), stats::Median(reference_ms), stats::Median(draw_ms) / stats::Median(reference_ms));
    if (uneven_rounds > 0)
        std::printf("note: in %d of %d rounds one side faulted far more pages a frame than the other (see above)%s\n",
                    uneven_rounds, options.rounds,
                    options.steady_malloc ? ""
                                          : "; without --natural-malloc the allocator keeps its pages and they compare"
                                            " like with like");
    std::printf(
        "main thread CPU %.2f %% of one core while drawThread runs flat out (utime+stime %.2f s in %.1f s;"
        " schedstat %.4f s)\n",
        Percent(main_cpu, measured), main_cpu, measured, main_run);
    return 0;
}
