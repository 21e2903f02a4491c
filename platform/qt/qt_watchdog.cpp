// The watchdog: a thread of its own that ends the process with one line and
// status 1 when the start or a quit is held past its bound by something
// outside the process -- a display server or compositor that stopped
// answering, a GL driver that never comes back. It needs no other thread to
// answer: it looks at a few atomics, writes its line with write(2) and ends
// the process (exit_group), joining nothing and tearing nothing down.
//
// The start: from StartApplication until a window has been shown and the
// first frame swapped, every step that may wait on the display (the main
// thread's start, making and showing windows and views, the GL calls of the
// first frames) is a start step. While one is in progress and nothing has
// moved on for kStartBound, the display is asked directly, on a fresh
// connection, whether it answers: if it does not, the start ends.
//
// A quit: from the moment a window or the application is asked to quit (or
// a quit signal comes and the main loop does not take it) until the toolkit
// has stopped. Once no thread has come back from the GL driver (LockGL,
// UnlockGL, SwapBuffers) for kQuitBound, counted from the quit's beginning
// at the earliest, the process ends. While an alert is open nothing counts:
// the user is being asked.
//
// Both bounds count only the time the process runs. A process stopped by
// job control (Ctrl-Z, SIGSTOP), frozen with its session or its cgroup, or
// held by a debugger stands still as a whole, the watchdog too, while
// CLOCK_MONOTONIC goes on; after a suspend of the machine it does not. The
// watchdog looks every kLookMs while it watches, so a gap between two looks
// far longer than that is time the process did not run: each gap counts at
// most kLargestStep. A display or a driver that truly stopped is cut as
// before, the bound counted on the looks of a process that runs.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "backend/backend.h"
#include "backend/process.h"
#include "qt/qt_internal.h"
#include "qt/qt_state.h"

namespace kits::backend {

namespace {

// A display that does not answer for this long at start does not answer.
constexpr std::int64_t kStartBound = 5'000'000'000;
// A quit waits this long for a thread that is in the GL driver: three
// times the slowest honest frame measured (docs/behaviour.md).
constexpr std::int64_t kQuitBound = 10'000'000'000;
// How long the display is given to answer the watchdog's own question.
constexpr int kProbeMs = 1000;
// How often the watchdog looks while it watches.
constexpr int kLookMs = 100;
// The most that one look counts of the time since the last: a look later
// than this came after a stop (or a machine so loaded that the watchdog
// did not run), which is not the display's or the driver's time.
constexpr std::int64_t kLargestStep = 1'000'000'000;

std::int64_t Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The watchdog's state stays in this file, apart from the backend's
// (qt_state.h): its thread lives from the first start to the end of the
// process, across applications; every thread tells it what it does, a
// signal handler too (QuitSignalled), so all of it is atomics; and it must
// be readable while the thread that hangs holds any lock.
std::atomic<int> g_wake{-1};  // an eventfd the watchdog waits on; made once, never closed
std::atomic<bool> g_running{false};

std::atomic<int> g_kind{int(DisplayKind::kNone)};  // the display the start waits on
std::atomic<bool> g_start_over{true};
std::atomic<bool> g_main_open{false};  // the main thread's own start step
std::atomic<bool> g_shown{false};
std::atomic<bool> g_swapped{false};
std::atomic<int> g_steps{0};
// Moves on at every start step's beginning and end and at every return from
// the driver; the watchdog notices that it moved.
std::atomic<std::uint64_t> g_progress{0};

std::atomic<int> g_holds{0};
std::atomic<std::int64_t> g_signalled{0};  // when a quit signal came, unheard
std::atomic<int> g_alerts{0};

// The lines, made before the watchdog starts: when it speaks it allocates
// nothing (the thread that hangs may hold the allocator's lock).
std::string g_start_lines[3];  // by DisplayKind
std::string g_quit_lines[3];   // by DisplayKind: the display stopped; [kNone] the driver
std::string g_lost_line;       // the display is gone

void Wake() {
    const int fd = g_wake.load();
    if (fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

// Ends the process with status 1 at once, straight through the kernel:
// not even a sanitizer's exit hook runs, which would report as leaked the
// threads that are left behind unjoined on purpose.
[[noreturn]] void EndNow() {
    syscall(SYS_exit_group, 1);
    _exit(1);
}

[[noreturn]] void Say(const std::string& line) {
    // Another thread saying its last words ends the process in a moment.
    if (!ClaimLastWords()) {
        sleep(1);
        EndNow();
    }
    // A standard error that takes nothing loses the line, not the end.
    WriteAll(ErrorOutput(), line.data(), line.size());
    EndNow();
}

Answer Probe(DisplayKind kind) { return DisplaySystemFor(kind).Probe(kProbeMs); }

// The time the process has run, as the watchdog's looks see it: the clock's
// time between two looks, each gap at most kLargestStep.
class RunningClock {
public:
    std::int64_t Look() {
        const std::int64_t now = Now();
        ran_ += std::min(now - last_, kLargestStep);
        last_ = now;
        return ran_;
    }

private:
    std::int64_t last_ = Now();
    std::int64_t ran_ = 0;
};

void Watch() {
    pthread_setname_np(pthread_self(), "watchdog");
    bool starting = false, quitting = false;
    std::uint64_t start_seen = 0, quit_seen = 0;
    std::int64_t start_since = 0, quit_since = 0;
    RunningClock clock;
    for (;;) {
        const std::int64_t now = clock.Look();
        int timeout = -1;
        const auto kind = DisplayKind(g_kind.load());
        const bool over = g_start_over.load();
        if (!over && kind != DisplayKind::kNone) timeout = kLookMs;
        if (!over && kind != DisplayKind::kNone && g_steps.load() > 0) {
            const std::uint64_t progress = g_progress.load();
            if (!starting || progress != start_seen) {
                starting = true;
                start_seen = progress;
                start_since = now;
            }
            if (now - start_since >= kStartBound) {
                switch (Probe(kind)) {
                    case Answer::kAnswers: start_since = clock.Look(); break;  // slow, not stopped
                    case Answer::kGone: Say(g_lost_line);
                    case Answer::kSilent:
                    case Answer::kUnknown: Say(g_start_lines[int(kind)]);
                }
            }
        } else {
            starting = false;
        }
        // A signal the main loop has not taken counts once the start is
        // over (until then the start's own bound holds).
        const std::int64_t signalled = g_signalled.load();
        const bool held = g_holds.load() > 0 || (signalled != 0 && over);
        if (held) {
            const std::uint64_t progress = g_progress.load();
            if (!quitting || progress != quit_seen || g_alerts.load() > 0) {
                quitting = true;
                quit_seen = progress;
                quit_since = now;
            }
            if (now - quit_since >= kQuitBound) {
                const DisplayKind platform = kind;
                switch (Probe(platform)) {
                    case Answer::kGone: Say(g_lost_line);
                    case Answer::kSilent: Say(g_quit_lines[int(platform)]);
                    case Answer::kAnswers:
                    case Answer::kUnknown: Say(g_quit_lines[int(DisplayKind::kNone)]);
                }
            }
            timeout = kLookMs;
        } else {
            quitting = false;
        }
        pollfd entry = {g_wake.load(), POLLIN, 0};
        if (poll(&entry, 1, timeout) > 0) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t n = read(entry.fd, &count, sizeof count);
        }
    }
}

std::string Quoted(const char* variable, const char* otherwise) {
    const char* value = std::getenv(variable);
    return std::string("\"") + (value != nullptr && *value != '\0' ? value : otherwise) + "\"";
}

void MakeLines() {
    const std::string name = std::string(program_invocation_short_name) + ": ";
    g_start_lines[int(DisplayKind::kX11)] =
        name + "cannot start: the X server at " + Quoted("DISPLAY", "") + " does not answer\n";
    g_start_lines[int(DisplayKind::kWayland)] =
        name + "cannot start: the Wayland compositor at " + Quoted("WAYLAND_DISPLAY", "wayland-0") +
        " does not answer\n";
    g_lost_line = name + "lost the connection to the display\n";
    g_quit_lines[int(DisplayKind::kNone)] = name + "the GL driver stopped answering; quitting without it\n";
    g_quit_lines[int(DisplayKind::kX11)] = name + "the X server stopped answering; quitting without it\n";
    g_quit_lines[int(DisplayKind::kWayland)] =
        name + "the Wayland compositor stopped answering; quitting without it\n";
}

// A load and a store, not a locked add: the count need not be exact, only
// move on (a frame pays two of these).
void CountProgress() {
    g_progress.store(g_progress.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

}  // namespace

void StartWatchdog() {
    g_kind = int(DisplayKind::kNone);
    g_shown = false;
    g_swapped = false;
    g_steps = 1;
    g_main_open = true;
    g_start_over = false;
    CountProgress();
    if (g_running.exchange(true)) {
        Wake();
        return;
    }
    MakeLines();
    g_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A watchdog that cannot be made leaves the bounds unkept, nothing else.
    try {
        std::thread(Watch).detach();
    } catch (...) {
    }
}

void WatchStartOn(DisplayKind kind) {
    g_kind = int(kind);
    Wake();
}

namespace {

void StartOverIfDone() {
    if (g_shown.load() && g_swapped.load() && !g_main_open.load()) g_start_over = true;
}

}  // namespace

void MainStartPassed() {
    if (!g_main_open.exchange(false)) return;
    EndStartStep();
    StartOverIfDone();
}

void WindowShown() {
    g_shown = true;
    StartOverIfDone();
}

bool BeginStartStep() {
    if (g_start_over.load(std::memory_order_relaxed)) return false;
    // No wake-up: until the start is over the watchdog looks anyway.
    CountProgress();
    g_steps.fetch_add(1);
    return true;
}

void EndStartStep() {
    CountProgress();
    g_steps.fetch_sub(1);
}

void DriverReturned() { CountProgress(); }

void FrameSwapped() {
    CountProgress();
    if (g_swapped.load(std::memory_order_relaxed)) return;
    g_swapped = true;
    StartOverIfDone();
}

void QuitSignalled() {
    // In a signal handler: atomics, clock_gettime and write only.
    std::int64_t none = 0;
    g_signalled.compare_exchange_strong(none, Now());
    Wake();
}

void QuitSignalHeard() { g_signalled = 0; }

void QuitBegins() {
    if (g_holds.fetch_add(1) == 0) Wake();
}

void QuitOver() {
    int holds = g_holds.load();
    while (holds > 0 && !g_holds.compare_exchange_weak(holds, holds - 1)) {
    }
}

void StopWatching() {
    g_start_over = true;
    g_holds = 0;
    g_signalled = 0;
}

UserWait::UserWait() { g_alerts.fetch_add(1); }
UserWait::~UserWait() {
    CountProgress();
    g_alerts.fetch_sub(1);
}

StartStep::StartStep() : counted_(BeginStartStep()) {}
StartStep::~StartStep() {
    if (counted_) EndStartStep();
}

}  // namespace kits::backend
