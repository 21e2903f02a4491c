/*
 * Prints one round's figures and decides whether the round stands. Both functions return false
 * after a message on stderr, and the caller then ends the whole benchmark. CPU seconds are shown
 * as a share of one core and as milliseconds a frame, so several busy threads can add up to more
 * than 100 %.
 */
#include "fps_report.h"

#include <cstdio>

namespace fps {

bool ReportView(int round, const ViewResult& view) {
    if (!view.ok) {
        std::fprintf(stderr, "fps_bench: %s\n", view.error.c_str());
        return false;
    }
    // RunViewProcess sets ok only with at least one frame, which keeps the divisions by frames
    // below from meeting zero.
    const double elapsed = view.elapsed, frames = double(view.frames);
    std::printf("round %d  view                        %7.1f fps  (%llu frames in %.3f s)\n", round, frames / elapsed,
                (unsigned long long)view.frames, elapsed);
    std::printf(
        "         CPU, %% of one core: main %.1f, drawThread %.1f (%.2f ms a frame), calcThread %.1f,\n"
        "         GL driver threads %.1f, other %.1f; process %.1f (%.2f ms a frame); %.0f minor faults a frame\n",
        Percent(view.cpu.main, elapsed), Percent(view.cpu.draw, elapsed), 1000.0 * view.cpu.draw / frames,
        Percent(view.cpu.calc, elapsed), Percent(view.cpu.driver, elapsed), Percent(view.cpu.other, elapsed),
        Percent(view.cpu.Total(), elapsed), 1000.0 * view.cpu.Total() / frames, double(view.faults) / frames);
    // Every frame turns X by two degrees: the angle the view ended on must
    // match the swaps counted.
    const int32 expected = int32((2 * view.total_swaps) % 360);
    // total_swaps runs from before the window opened until it closed, warm-up included, unlike
    // frames. With 190 swaps the angle is 380 % 360 = 20. A mismatch fails the round even though
    // its figures are already printed.
    if (view.final_x_angle != expected) {
        std::fprintf(stderr, "fps_bench: %llu swaps counted, but the view's X angle is %d (expected %d)\n",
                     (unsigned long long)view.total_swaps, view.final_x_angle, expected);
        return false;
    }
    // The benchmark's time limit leaves through _exit, which does not flush stdio, so finished
    // rounds are written out now.
    std::fflush(stdout);
    return true;
}

bool ReportReference(int round, bool tuned, const ReferenceResult& reference) {
    if (!reference.ok) {
        std::fprintf(stderr, "fps_bench: %s\n", reference.error.c_str());
        return false;
    }
    const double frames = double(reference.frames);
    std::printf("round %d  reference%s %7.1f fps  (%ld frames in %.3f s)\n", round,
                tuned ? ", tuned allocator" : "                 ", reference.fps, reference.frames, reference.elapsed);
    std::printf(
        "         CPU, %% of one core: drawing thread %.1f (%.2f ms a frame); process %.1f (%.2f ms a frame);"
        " %.0f minor faults a frame\n",
        Percent(reference.thread_cpu, reference.elapsed), 1000.0 * reference.thread_cpu / frames,
        Percent(reference.cpu, reference.elapsed), 1000.0 * reference.cpu / frames, double(reference.faults) / frames);
    std::fflush(stdout);
    return true;
}

}  // namespace fps
