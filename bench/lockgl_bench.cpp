// lockgl_bench — what taking and releasing a GL view's context costs on a
// real window: one LockGL()/UnlockGL() pair, a nested pair inside a lock the
// thread already holds, and a frame's bracket of LockGL(), SwapBuffers() and
// UnlockGL(). Prints Google Benchmark's table. Needs a display:
//   tests/with-display.sh build/bench/lockgl_bench [--benchmark_* flags]
//
// As in the program, the application's loop runs in the main thread and the
// view is locked from a thread of its own; that thread runs the benchmarks
// and then asks the application to quit.
#include <benchmark/benchmark.h>

#include "app/AppDefs.h"
#include "app/Application.h"
#include "interface/Window.h"
#include "kernel/OS.h"
#include "opengl/GLView.h"

namespace {

BGLView* g_view = nullptr;
thread_id g_bench_thread = -1;

// One pair from unlocked to unlocked. The benchmark's thread is one of the
// program's kind (spawn_thread) and nobody else waits, so it keeps the
// context current between pairs: this is the lock alone, as a frame of the
// program pays it.
void BM_LockUnlock(benchmark::State& state) {
    for (auto _ : state) {
        g_view->LockGL();
        g_view->UnlockGL();
    }
}
BENCHMARK(BM_LockUnlock);

// A pair nested in a held lock: only the per-thread count moves.
void BM_NestedLockUnlock(benchmark::State& state) {
    g_view->LockGL();
    for (auto _ : state) {
        g_view->LockGL();
        g_view->UnlockGL();
    }
    g_view->UnlockGL();
}
BENCHMARK(BM_NestedLockUnlock);

// A frame's bracket with nothing drawn; the swap's work is partly the X
// server's, so the wall clock is what counts.
void BM_LockSwapUnlock(benchmark::State& state) {
    for (auto _ : state) {
        g_view->LockGL();
        g_view->SwapBuffers();
        g_view->UnlockGL();
    }
}
BENCHMARK(BM_LockSwapUnlock)->UseRealTime();

int32 RunBenchmarks(void*) {
    // Give the window time to reach the screen: a swap into a window that is
    // not mapped yet costs less than the real one.
    snooze(500000);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    be_app->PostMessage(B_QUIT_REQUESTED);
    return 0;
}

// A 320 × 240 window filled by one GL view; it closes once the benchmark
// thread, the only one that draws, has ended.
class BenchWindow : public BWindow {
public:
    BenchWindow() : BWindow(BRect(100, 100, 419, 339), "lockgl_bench", B_TITLED_WINDOW, B_NOT_RESIZABLE) {
        g_view = new BGLView(Bounds(), "gl", B_FOLLOW_ALL_SIDES, 0, BGL_RGB | BGL_DOUBLE | BGL_DEPTH);
        AddChild(g_view);
    }
    bool QuitRequested() override {
        wait_for_thread(g_bench_thread, nullptr);
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BApplication app("application/x-vnd.Kits-LockGLBench");
    (new BenchWindow)->Show();
    g_bench_thread = spawn_thread(RunBenchmarks, "benchThread", B_NORMAL_PRIORITY, nullptr);
    resume_thread(g_bench_thread);
    app.Run();
    return 0;
}
