/*
 * Runs the real window inside this process and measures it from a second thread. The calling
 * thread runs the application loop, while the control thread waits for a first frame, sits out the
 * warm-up, samples at both ends of the span and then asks the application to quit. The window
 * stores its last swap count and angle as it closes, and RunView adds them to the result once both
 * sides are done.
 */
#include "fps_view.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/AppDefs.h"
#include "app/Application.h"
#include "app/Message.h"
#include "fps_swaps.h"
#include "voView.h"
#include "voWin.h"

namespace fps {

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// What the window saw when it closed: the view's threads are joined by then,
// so its angle can be read without a race.
std::atomic<int32> g_final_x_angle{-1};
std::atomic<std::uint64_t> g_final_swaps{0};

// The program's window, unchanged, noting the view's angle once its threads
// have stopped.
class BenchWin : public voWin {
public:
    // The base class goes first, because the count and the angle agree only once drawing has
    // stopped.
    bool QuitRequested() override {
        const bool quit = voWin::QuitRequested();
        g_final_swaps = fps_swap_count();
        g_final_x_angle = view->xAngle;
        return quit;
    }
};

// Sleeps until `done()` or the deadline; false if the deadline came first.
template <typename Pred>
bool WaitFor(Clock::time_point deadline, Pred done) {
    // The condition is tested before the clock, so something that came true during the last sleep
    // still counts.
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

ViewResult RunView(const Options& options) {
    ViewResult result;
    const long main_tid = Tid();
    // Taken before the window exists, so that its first frame is included in total_swaps.
    const std::uint64_t swaps_before = fps_swap_count();
    BApplication app("application/x-vnd.Be-GL_vo-fps-bench");
    auto* win = new BenchWin;
    win->Show();
    if (options.continuous_run) {
        BMessage run(kContinuousRun);
        win->PostMessage(&run, win->view);
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool run_returned = false;

    // app.Run holds the calling thread until the application quits, so the measuring needs a
    // thread of its own. It writes result and other locals by reference, which is why it is joined
    // before RunView returns.
    std::thread control([&] {
        // The first frame, within a generous bound.
        if (!WaitFor(Clock::now() + std::chrono::seconds(20), [&] { return fps_swap_count() > swaps_before; })) {
            result.error = "the view presented no frame within 20 s (are the swaps reaching this executable?)";
        } else {
            std::this_thread::sleep_for(Seconds(options.warmup));
            const long draw_tid = FindTid("drawThread"), calc_tid = FindTid("calcThread");
            // The slower CPU and fault readings lie outside the swap and clock readings. Frames
            // and elapsed thus cover nearly the same span, while the CPU figures cover slightly
            // more.
            const ThreadCpuTimes cpu0 = SampleThreads(main_tid);
            const long faults0 = MinorFaults();
            const std::uint64_t swaps0 = fps_swap_count();
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(Seconds(options.seconds));
            const std::uint64_t swaps1 = fps_swap_count();
            const auto t1 = Clock::now();
            const ThreadCpuTimes cpu1 = SampleThreads(main_tid);
            result.faults = MinorFaults() - faults0;
            result.frames = swaps1 - swaps0;
            result.elapsed = Seconds(t1 - t0).count();
            result.cpu = CpuUsed(cpu0, cpu1, main_tid, draw_tid, calc_tid);
            result.ok = draw_tid > 0 && calc_tid > 0 && result.frames > 0;
            if (draw_tid <= 0 || calc_tid <= 0)
                result.error = "the view's threads drawThread and calcThread were not found";
            else if (result.frames == 0)
                result.error = "the view presented no frame during the measured span";
        }
        // Quit the way File > Quit does, and make sure it ends.
        be_app->PostMessage(B_QUIT_REQUESTED);
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return run_returned; })) {
            std::fprintf(stderr, "fps_bench: the application did not quit within 20 s\n");
            std::fflush(stderr);
            // The main thread is still inside app.Run here, so the process can only be ended from
            // this side.
            _exit(3);
        }
    });

    app.Run();
    {
        // Setting the flag under the lock keeps the notification from falling between the waiter's
        // test and its sleep.
        std::lock_guard lock(mutex);
        run_returned = true;
    }
    cv.notify_all();
    control.join();
    // After the join the control thread no longer touches result, so it can be completed without a
    // lock.
    result.total_swaps = g_final_swaps.load() - swaps_before;
    result.final_x_angle = g_final_x_angle.load();
    return result;
}

}  // namespace fps
