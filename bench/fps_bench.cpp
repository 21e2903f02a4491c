// fps_bench — the frame rate of the program's own window against the plainest
// program that draws the same frames (reference_frames), on the same display,
// each after a warm-up, as they ship: nobody starts them with an allocator
// setting. Each round runs three, in an order that turns round by round, so
// that a drift in the machine's load favours none: the view, the reference,
// and the reference with the C library's allocator tuned to keep its freed
// pages (GLIBC_TUNABLES=glibc.malloc.top_pad=67108864; with software GL its
// large buffers are otherwise given back and faulted in again every frame,
// at random, see platform/app/Allocator.cpp, which the kits set for the
// program at start). The summary gives the medians and the goals: the view at
// least as fast as the tuned reference, and its slowest round at least 0.8 of
// its fastest.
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
// view's by running this program again with --view-round), with
// GLIBC_TUNABLES removed from its environment but for the tuned reference.
//
// The view's frames are counted at the swap itself: this executable defines
// the window system's swap call, counts it and passes it on (fps_swaps.cpp),
// so the program runs unchanged. After the run the count is checked against
// the view's X angle, which advances two degrees with every frame drawn.
//
// CPU figures come from /proc/self/task/<tid>/stat (utime + stime, in clock
// ticks) sampled at the start and the end of the measured span; the main
// thread's also from schedstat (nanoseconds on the CPU).
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/AppDefs.h"
#include "app/Application.h"
#include "app/Message.h"
#include "fps_spawn.h"
#include "fps_swaps.h"
#include "voView.h"
#include "voWin.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

struct Options {
    double seconds = 4.0;
    double warmup = 1.0;
    int rounds = 4;
    std::string reference;  // the reference program; next to this one by default
    std::string self;       // this program, for the view's rounds
    bool view_only = false;
    bool continuous_run = false;
    bool view_round = false;  // one view round, its figures on one line (run by fps_bench itself)
};

// The tuned reference's allocator: keep 64 MiB of freed memory at the top of
// each heap rather than handing it back (this also fixes the thresholds that
// the allocator otherwise moves as it goes).
constexpr const char* kTunedAllocator = "GLIBC_TUNABLES=glibc.malloc.top_pad=67108864";

// Parses the command line; false (with a message) on anything unknown.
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
    if (options.seconds <= 0 || options.warmup < 0 || options.rounds < 1) {
        std::fprintf(stderr, "%s: --seconds must be > 0, --warmup >= 0 and --rounds >= 1\n", argv[0]);
        return false;
    }
    char self[4096];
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

long Tid() { return long(syscall(SYS_gettid)); }

// utime + stime of one thread of this process, in seconds; nullopt once the
// thread has gone.
std::optional<double> ThreadCpu(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The name, in parentheses, may hold spaces: fields count from after it.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Field 3 (state) is the first here; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Nanoseconds one thread has run on a CPU (schedstat), in seconds.
std::optional<double> ThreadRunTime(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long ns = 0;
    if (!(in >> ns)) return std::nullopt;
    return double(ns) / 1e9;
}

// The threads of this process as (tid, name).
std::vector<std::pair<long, std::string>> Threads() {
    std::vector<std::pair<long, std::string>> threads;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return threads;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const long tid = std::atol(entry->d_name);
        std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        threads.emplace_back(tid, name);
    }
    closedir(dir);
    return threads;
}

// CPU seconds per group of threads.
struct CpuSample {
    double main = 0, main_run = 0, draw = 0, calc = 0, driver = 0, other = 0;
    double Total() const { return main + draw + calc + driver + other; }
};

// Every thread's CPU seconds so far, by tid, with its name.
struct ThreadCpuTimes {
    std::vector<std::pair<long, std::string>> threads;
    std::vector<double> cpu;
    double main_run = 0;
};

ThreadCpuTimes SampleThreads(long main_tid) {
    ThreadCpuTimes sample;
    sample.threads = Threads();
    for (const auto& thread : sample.threads) sample.cpu.push_back(ThreadCpu(thread.first).value_or(0.0));
    sample.main_run = ThreadRunTime(main_tid).value_or(0.0);
    return sample;
}

// What each group used between two samples. A thread that started in
// between counts from zero; one that ended in between is not counted.
CpuSample CpuUsed(const ThreadCpuTimes& from, const ThreadCpuTimes& to, long main_tid, long draw_tid, long calc_tid) {
    CpuSample used;
    used.main_run = to.main_run - from.main_run;
    for (size_t i = 0; i < to.threads.size(); ++i) {
        const auto& [tid, name] = to.threads[i];
        double before = 0;
        for (size_t j = 0; j < from.threads.size(); ++j)
            if (from.threads[j].first == tid) before = from.cpu[j];
        const double cpu = to.cpu[i] - before;
        if (tid == main_tid)
            used.main += cpu;
        else if (tid == draw_tid)
            used.draw += cpu;
        else if (tid == calc_tid)
            used.calc += cpu;
        else if (name.rfind("llvmpipe", 0) == 0)
            used.driver += cpu;
        else
            used.other += cpu;
    }
    return used;
}

// Minor page faults of the whole process so far.
long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

long FindTid(const char* name) {
    for (const auto& [tid, thread_name] : Threads())
        if (thread_name == name) return tid;
    return -1;
}

// The view's figures over the measured span.
struct ViewResult {
    bool ok = false;
    std::string error;
    std::uint64_t frames = 0;
    double elapsed = 0;
    CpuSample cpu;    // used during the span
    long faults = 0;  // minor page faults during the span
    std::uint64_t total_swaps = 0;
    int32 final_x_angle = -1;
};

// What the window saw when it closed: the view's threads are joined by then,
// so its angle can be read without a race.
std::atomic<int32> g_final_x_angle{-1};
std::atomic<std::uint64_t> g_final_swaps{0};

// The program's window, unchanged, noting the view's angle once its threads
// have stopped.
class BenchWin : public voWin {
public:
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
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

ViewResult RunView(const Options& options) {
    ViewResult result;
    const long main_tid = Tid();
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

    std::thread control([&] {
        // The first frame, within a generous bound.
        if (!WaitFor(Clock::now() + std::chrono::seconds(20), [&] { return fps_swap_count() > swaps_before; })) {
            result.error = "the view presented no frame within 20 s (are the swaps reaching this executable?)";
        } else {
            std::this_thread::sleep_for(Seconds(options.warmup));
            const long draw_tid = FindTid("drawThread"), calc_tid = FindTid("calcThread");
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
            _exit(3);
        }
    });

    app.Run();
    {
        std::lock_guard lock(mutex);
        run_returned = true;
    }
    cv.notify_all();
    control.join();
    result.total_swaps = g_final_swaps.load() - swaps_before;
    result.final_x_angle = g_final_x_angle.load();
    return result;
}

// The reference program's figures, from its one result line.
struct ReferenceResult {
    bool ok = false;
    std::string error;
    double fps = 0;
    long frames = 0;
    double elapsed = 0;
    double cpu = 0;
    double thread_cpu = 0;
    long faults = 0;
};

// The reference as shipped, or with the tuned allocator.
ReferenceResult RunReference(const Options& options, bool tuned) {
    ReferenceResult result;
    std::vector<std::string> set;
    if (tuned) set.emplace_back(kTunedAllocator);
    const fps::Captured run = fps::RunCaptured(
        {options.reference, "--seconds", std::to_string(options.seconds), "--warmup", std::to_string(options.warmup)},
        {"GLIBC_TUNABLES"}, set, options.warmup + options.seconds + 30);
    if (!run.ok) {
        result.error = "the reference: " + run.error;
        return result;
    }
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (std::sscanf(line.c_str(),
                        "reference %lf fps (%ld frames in %lf s, process CPU %lf s, thread CPU %lf s,"
                        " minor faults %ld)",
                        &result.fps, &result.frames, &result.elapsed, &result.cpu, &result.thread_cpu,
                        &result.faults) == 6)
            result.ok = true;
    }
    if (!result.ok) result.error = "no result line from the reference: " + run.output;
    return result;
}

// A view round's figures on one line, from the process that ran it.
constexpr const char* kViewLine =
    "view-round frames %llu elapsed %lf main %lf main_run %lf draw %lf calc %lf driver %lf other %lf faults %ld"
    " swaps %llu angle %d";

void PrintViewLine(const ViewResult& v) {
    std::printf(kViewLine, (unsigned long long)v.frames, v.elapsed, v.cpu.main, v.cpu.main_run, v.cpu.draw,
                v.cpu.calc, v.cpu.driver, v.cpu.other, v.faults, (unsigned long long)v.total_swaps,
                v.final_x_angle);
    std::printf("\n");
}

// One round of the view in a process of its own, as the program starts.
ViewResult RunViewProcess(const Options& options) {
    ViewResult result;
    std::vector<std::string> args = {options.self,   "--view-round", "--seconds", std::to_string(options.seconds),
                                     "--warmup", std::to_string(options.warmup)};
    if (options.continuous_run) args.emplace_back("--continuous-run");
    const fps::Captured run = fps::RunCaptured(args, {"GLIBC_TUNABLES"}, {}, options.warmup + options.seconds + 60);
    if (!run.ok) {
        result.error = "the view's round: " + run.error;
        return result;
    }
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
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

double Percent(double cpu, double elapsed) { return 100.0 * cpu / elapsed; }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One round's view figures; false if the run failed.
bool ReportView(int round, const ViewResult& view) {
    if (!view.ok) {
        std::fprintf(stderr, "fps_bench: %s\n", view.error.c_str());
        return false;
    }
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
    if (view.final_x_angle != expected) {
        std::fprintf(stderr, "fps_bench: %llu swaps counted, but the view's X angle is %d (expected %d)\n",
                     (unsigned long long)view.total_swaps, view.final_x_angle, expected);
        return false;
    }
    std::fflush(stdout);
    return true;
}

// One round's figures of the reference, as shipped or tuned; false if the run
// failed.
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

// The figures of one kind of run over the rounds.
struct Series {
    std::vector<double> fps, ms;  // frames per second; drawing thread's CPU ms a frame
    void Add(double rate, double cpu_ms) {
        fps.push_back(rate);
        ms.push_back(cpu_ms);
    }
    double Steadiness() const {
        return *std::min_element(fps.begin(), fps.end()) / *std::max_element(fps.begin(), fps.end());
    }
    void Print(const char* label) const {
        std::printf("%-34s median %6.1f fps (rounds:", label, Median(fps));
        for (double f : fps) std::printf(" %.1f", f);
        std::printf("), slowest/fastest %.2f, drawing thread %.2f ms a frame\n", Steadiness(), Median(ms));
    }
};

// The view's round in this process: its figures on one line.
int ViewRound(const Options& options) {
    const ViewResult view = RunView(options);
    if (!view.ok) {
        std::fprintf(stderr, "fps_bench: %s\n", view.error.c_str());
        return 1;
    }
    PrintViewLine(view);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options)) return 2;
    if (options.view_round) return ViewRound(options);
    std::printf(
        "fps_bench: %d round(s) of the view%s%s, each %.1f s warm-up + %.1f s measured, each a process of its own;"
        " load average %s",
        options.rounds, options.continuous_run ? " (continuous run)" : "",
        options.view_only ? "" : ", the reference and the reference with a tuned allocator in turn", options.warmup,
        options.seconds, [] {
            static char load[128] = "?\n";
            if (FILE* f = std::fopen("/proc/loadavg", "r")) {
                if (!std::fgets(load, sizeof load, f)) std::snprintf(load, sizeof load, "?\n");
                std::fclose(f);
            }
            return load;
        }());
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
                const ReferenceResult r = RunReference(options, kind == 2);
                if (!ReportReference(round, kind == 2, r)) return 1;
                (kind == 2 ? tuned : reference).Add(r.fps, 1000.0 * r.thread_cpu / double(r.frames));
                if (kind == 2) tuned_fps = r.fps;
            }
        }
        if (!options.view_only) {
            ratios.push_back(view_fps / tuned_fps);
            std::printf("round %d  view / tuned reference     %7.2f\n", round, view_fps / tuned_fps);
        }
    }

    std::printf("\n");
    view.Print("view (the program as shipped)");
    if (!options.view_only) {
        reference.Print("reference as shipped");
        tuned.Print("reference with the tuned allocator");
        const double ratio = Median(view.fps) / Median(tuned.fps);
        std::printf("view / tuned reference: %.3f (medians; %.3f the median of the rounds' ratios), goal >= 1.00: %s\n",
                    ratio, Median(ratios), ratio >= 1.0 ? "met" : "missed");
        std::printf("view / reference as shipped: %.2f (medians)\n", Median(view.fps) / Median(reference.fps));
        std::printf("drawing thread CPU a frame, view / tuned reference: %.2f (medians)\n",
                    Median(view.ms) / Median(tuned.ms));
    }
    std::printf("view steadiness, slowest round / fastest: %.2f, goal >= 0.80: %s\n", view.Steadiness(),
                view.Steadiness() >= 0.8 ? "met" : "missed");
    std::printf(
        "main thread CPU %.2f %% of one core while drawThread runs flat out (utime+stime %.2f s in %.1f s;"
        " schedstat %.4f s)\n",
        Percent(main_cpu, measured), main_cpu, measured, main_run);
    return 0;
}
