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
#include "process/process.h"

namespace kits::process {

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

// File-scope, constant-initialised: the watchdog's thread lives from the
// first start to the end of the process, across applications; every thread
// tells it what it does, a signal handler too (QuitSignalled), so all that
// changes is atomics; and it must be readable while the thread that hangs
// holds any lock.
struct WatchdogState {
    std::atomic<int> wake{-1};  // an eventfd the watchdog waits on; made once, never closed
    std::atomic<bool> running{false};

    std::atomic<const DisplayProbes*> display{&kNoDisplay};  // the display the start waits on
    std::atomic<bool> start_ended{true};
    std::atomic<bool> main_open{false};  // the main thread's own start step
    std::atomic<bool> shown{false};
    std::atomic<bool> swapped{false};
    std::atomic<int> steps{0};
    // Moves on at every start step's beginning and end and at every return
    // from the driver; the watchdog notices that it moved.
    std::atomic<std::uint64_t> progress{0};

    std::atomic<int> holds{0};
    std::atomic<std::int64_t> signalled{0};  // when a quit signal came, unheard
    std::atomic<int> alerts{0};

    // The lines, made before the watchdog starts: when it speaks it
    // allocates nothing (the thread that hangs may hold the allocator's
    // lock).
    std::string start_lines[3];  // by DisplayKind
    std::string quit_lines[3];   // by DisplayKind: the display stopped; [kNone] the driver
    std::string lost_line;       // the display is gone
};
constinit WatchdogState g_watchdog;

void Wake() {
    const int fd = g_watchdog.wake.load();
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

// One bound the watchdog keeps: since when nothing has moved on, while it
// holds.
struct Bound {
    bool holding = false;
    std::uint64_t seen = 0;
    std::int64_t since = 0;
    // The time nothing has moved on, from `now`; `restart` begins it anew.
    std::int64_t Stuck(std::int64_t now, std::uint64_t progress, bool restart) {
        if (!holding || progress != seen || restart) {
            holding = true;
            seen = progress;
            since = now;
        }
        return now - since;
    }
};

// The start: while a start step is in progress on a display and nothing has
// moved on for kStartBound, the display is asked; one that does not answer
// ends the start. Whether to look again within kLookMs.
bool CheckStart(Bound& start, RunningClock& clock, std::int64_t now) {
    WatchdogState& dog = g_watchdog;
    const DisplayProbes& display = *dog.display.load();
    const bool watched = !dog.start_ended.load() && display.kind != DisplayKind::kNone;
    if (!watched || dog.steps.load() <= 0) {
        start.holding = false;
        return watched;
    }
    if (start.Stuck(now, dog.progress.load(), false) >= kStartBound) {
        switch (display.Probe(kProbeMs)) {
            case Answer::kAnswers: start.since = clock.Look(); break;  // slow, not stopped
            case Answer::kGone: Say(dog.lost_line);
            case Answer::kSilent:
            case Answer::kUnknown: Say(dog.start_lines[int(display.kind)]);
        }
    }
    return true;
}

// A quit: while one is held (or a quit signal the main loop has not taken,
// once the start is over: until then the start's own bound holds) and no
// thread has come back from the driver for kQuitBound, the process ends,
// naming the display where it is the display that stopped. An open alert
// holds the count. Whether to look again within kLookMs.
bool CheckQuit(Bound& quit, std::int64_t now) {
    WatchdogState& dog = g_watchdog;
    const bool held = dog.holds.load() > 0 || (dog.signalled.load() != 0 && dog.start_ended.load());
    if (!held) {
        quit.holding = false;
        return false;
    }
    if (quit.Stuck(now, dog.progress.load(), dog.alerts.load() > 0) >= kQuitBound) {
        const DisplayProbes& display = *dog.display.load();
        switch (display.Probe(kProbeMs)) {
            case Answer::kGone: Say(dog.lost_line);
            case Answer::kSilent: Say(dog.quit_lines[int(display.kind)]);
            case Answer::kAnswers:
            case Answer::kUnknown: Say(dog.quit_lines[int(DisplayKind::kNone)]);
        }
    }
    return true;
}

void Watch() {
    pthread_setname_np(pthread_self(), "watchdog");
    Bound start, quit;
    RunningClock clock;
    for (;;) {
        const std::int64_t now = clock.Look();
        const bool look_start = CheckStart(start, clock, now);
        const bool look_quit = CheckQuit(quit, now);
        pollfd entry = {g_watchdog.wake.load(), POLLIN, 0};
        if (poll(&entry, 1, look_start || look_quit ? kLookMs : -1) > 0) {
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
    WatchdogState& dog = g_watchdog;
    const std::string name = std::string(program_invocation_short_name) + ": ";
    dog.start_lines[int(DisplayKind::kX11)] =
        name + "cannot start: the X server at " + Quoted("DISPLAY", "") + " does not answer\n";
    dog.start_lines[int(DisplayKind::kWayland)] =
        name + "cannot start: the Wayland compositor at " + Quoted("WAYLAND_DISPLAY", "wayland-0") +
        " does not answer\n";
    dog.lost_line = name + "lost the connection to the display\n";
    dog.quit_lines[int(DisplayKind::kNone)] = name + "the GL driver stopped answering; quitting without it\n";
    dog.quit_lines[int(DisplayKind::kX11)] = name + "the X server stopped answering; quitting without it\n";
    dog.quit_lines[int(DisplayKind::kWayland)] =
        name + "the Wayland compositor stopped answering; quitting without it\n";
}

// A load and a store, not a locked add: the count need not be exact, only
// move on (a frame pays two of these).
void CountProgress() {
    std::atomic<std::uint64_t>& progress = g_watchdog.progress;
    progress.store(progress.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void StartOverIfDone() {
    WatchdogState& dog = g_watchdog;
    if (dog.shown.load() && dog.swapped.load() && !dog.main_open.load()) dog.start_ended = true;
}

}  // namespace

void StartWatchdog() {
    WatchdogState& dog = g_watchdog;
    dog.display = &kNoDisplay;
    dog.shown = false;
    dog.swapped = false;
    dog.steps = 1;
    dog.main_open = true;
    dog.start_ended = false;
    CountProgress();
    if (dog.running.exchange(true)) {
        Wake();
        return;
    }
    MakeLines();
    dog.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A watchdog that cannot be made leaves the bounds unkept, nothing else.
    try {
        std::thread(Watch).detach();
    } catch (...) {
    }
}

void WatchStartOn(const DisplayProbes& display) {
    g_watchdog.display = &display;
    Wake();
}

void MainStartPassed() {
    if (!g_watchdog.main_open.exchange(false)) return;
    EndStartStep();
    StartOverIfDone();
}

void WindowShown() {
    g_watchdog.shown = true;
    StartOverIfDone();
}

bool BeginStartStep() {
    if (g_watchdog.start_ended.load(std::memory_order_relaxed)) return false;
    // No wake-up: until the start is over the watchdog looks anyway.
    CountProgress();
    g_watchdog.steps.fetch_add(1);
    return true;
}

void EndStartStep() {
    CountProgress();
    g_watchdog.steps.fetch_sub(1);
}

void DriverReturned() { CountProgress(); }

void SwapReturned() {
    CountProgress();
    if (g_watchdog.swapped.load(std::memory_order_relaxed)) return;
    g_watchdog.swapped = true;
    StartOverIfDone();
}

void QuitSignalled() {
    // In a signal handler: atomics, clock_gettime and write only.
    std::int64_t none = 0;
    g_watchdog.signalled.compare_exchange_strong(none, Now());
    Wake();
}

void QuitSignalHeard() { g_watchdog.signalled = 0; }

void HoldQuit() {
    if (g_watchdog.holds.fetch_add(1) == 0) Wake();
}

void ReleaseQuit() {
    std::atomic<int>& holds = g_watchdog.holds;
    int held = holds.load();
    while (held > 0 && !holds.compare_exchange_weak(held, held - 1)) {
    }
}

void StopWatching() {
    WatchdogState& dog = g_watchdog;
    dog.start_ended = true;
    dog.holds = 0;
    dog.signalled = 0;
}

UserWait::UserWait() { g_watchdog.alerts.fetch_add(1); }
UserWait::~UserWait() {
    CountProgress();
    g_watchdog.alerts.fetch_sub(1);
}

StartStep::StartStep() : counted_(BeginStartStep()) {}
StartStep::~StartStep() {
    if (counted_) EndStartStep();
}

}  // namespace kits::process
