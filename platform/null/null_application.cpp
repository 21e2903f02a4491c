// The backend without a display: the kits' core on nothing but the
// standard library and the process services, for the kits' own tests, and
// the stubs to start a new backend from.
//
// What it implements: every function of backend.h but those the kits keep
// (InMainThread, AssertMainThread, Call). Here: the process's first moments
// (its standard streams, broken pipes, the quit signals' pipe of process/),
// the main loop as a task queue on a condition variable, the quit signals
// through a thread of its own, the last words (process/'s), alerts
// answered with the button a test asked for. In null_window.cpp: windows,
// views, menus and GL views as plain records, and what a user, a window
// manager or a display does to them (null_backend.h). Every event of
// events.h: a quit signal and the loop's wake-up from here, the others
// when a test asks for them (null_backend.h).
//
// What it lacks: anything on screen; a GL context (LockGL is a counted
// lock, SwapBuffers returns at once); the crash line and the watchdog
// (nothing outside the process to wait for: QuitBegins and QuitOver do
// nothing); the start checks of the process and of a display.
//
// This file: the application, its loop and its alerts.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend.h"
#include "backend/events.h"
#include "backend/waits.h"
#include "null/null_backend.h"
#include "process/process.h"

namespace kits {

namespace {

using Clock = std::chrono::steady_clock;

// The main thread's queue.
struct Loop {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::function<void()>> tasks;
    bool drain = false;  // WakeApplication() since the last pass
    bool quit = false;   // QuitLoop()'s task ran while RunLoop() runs
    bool running = false;
};

// The backend's one state. Never destroyed: a thread may post while the
// process ends.
struct NullState {
    Loop loop;
    // Under the loop's lock where a post reads it; any thread.
    std::atomic<bool> started{false};
    // The thread that reads the quit signals' pipe, and what tells it to
    // end (an eventfd). Main thread.
    std::thread signal_reader;
    int stop_reader = -1;
    // Alerts: the button to answer with (-1: the default, the last one) and
    // what was shown. Main thread.
    int32 answer = -1;
    std::vector<std::string> shown;
};

NullState& Null() {
    static auto* state = new NullState;
    return *state;
}

Loop& TheLoop() { return Null().loop; }

// One pass: waits until there is something to do or `deadline` (max: no
// limit), then runs the posted tasks, outside the lock, and drains the
// application's queue if it was woken.
void RunOnce(Clock::time_point deadline) {
    Loop& loop = TheLoop();
    std::vector<std::function<void()>> tasks;
    bool drain;
    {
        std::unique_lock lock(loop.mutex);
        auto ready = [&] { return !loop.tasks.empty() || loop.drain || loop.quit; };
        if (deadline == Clock::time_point::max())
            Wait(loop.cv, lock, ready);
        else
            WaitUntil(loop.cv, lock, deadline, true, ready);
        tasks.swap(loop.tasks);
        drain = std::exchange(loop.drain, false);
    }
    for (auto& task : tasks) task();
    if (drain) events::MainLoopWoke();
}

// SIGINT, SIGTERM and SIGHUP write a byte to the process's pipe; a thread
// of the backend's own reads it and posts the quit to the main thread, once
// a signal, until `stop` is written.
void ReadSignals(int stop) {
    for (;;) {
        pollfd entries[2] = {{process::QuitSignalPipe(), POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // What came before the stop is taken, as the stop finds it.
        if (entries[0].revents & POLLIN)
            for (int count = process::TakeQuitSignals(); count > 0; --count)
                backend::Post([] { events::QuitSignal(); });
        if (entries[1].revents != 0 || (entries[0].revents & (POLLHUP | POLLERR | POLLNVAL))) return;
    }
}

int32 Answer(const backend::AlertDescription& alert) {
    std::string shown = alert.title;
    shown += '\n';
    shown += alert.text;
    shown += '\n';
    for (size_t i = 0; i < alert.buttons.size(); ++i) {
        if (i > 0) shown += '|';
        shown += alert.buttons[i];
    }
    NullState& state = Null();
    state.shown.push_back(shown);
    return state.answer >= 0 && size_t(state.answer) < alert.buttons.size() ? state.answer : alert.default_button;
}

}  // namespace

namespace backend {

// CannotStart and CannotGoOn are the process's last words
// (process/last_words.cpp).
void PrepareProcess() {
    if (process::QuitSignalPipe() >= 0) return;
    process::OpenStandardStreams();
    process::IgnoreBrokenPipes();
    process::CatchQuitSignalsInPipe();
}

void StartApplication(BApplication*, const std::string&) {
    NullState& state = Null();
    if (state.started) return;
    PrepareProcess();
    state.started = true;
    if (process::QuitSignalPipe() < 0) return;
    state.stop_reader = eventfd(0, EFD_CLOEXEC);
    if (state.stop_reader >= 0) state.signal_reader = std::thread(ReadSignals, state.stop_reader);
}

void StopApplication() {
    KITS_ASSERT_MAIN_THREAD();
    NullState& state = Null();
    if (!state.started) return;
    RunOnce(Clock::now());
    if (state.signal_reader.joinable()) {
        eventfd_write(state.stop_reader, 1);
        Wait(true, [&state] { state.signal_reader.join(); });
    }
    if (state.stop_reader >= 0) close(state.stop_reader);
    state.stop_reader = -1;
    state.started = false;
    std::lock_guard lock(TheLoop().mutex);
    TheLoop().tasks.clear();
    TheLoop().drain = false;
}

void RunLoop() {
    KITS_ASSERT_MAIN_THREAD();
    if (!Null().started) return;
    Loop& loop = TheLoop();
    {
        std::lock_guard lock(loop.mutex);
        loop.running = true;
    }
    for (;;) {
        RunOnce(Clock::time_point::max());
        std::lock_guard lock(loop.mutex);
        if (loop.quit) {
            loop.quit = false;
            loop.running = false;
            return;
        }
    }
}

void QuitLoop() {
    // As a toolkit's exit(): ends the loop that runs, if one does.
    Post([] {
        Loop& loop = TheLoop();
        std::lock_guard lock(loop.mutex);
        if (loop.running) loop.quit = true;
    });
}

void WakeApplication() {
    Loop& loop = TheLoop();
    {
        std::lock_guard lock(loop.mutex);
        if (!Null().started) return;
        loop.drain = true;
    }
    loop.cv.notify_one();
}

bool Post(std::function<void()> task) {
    Loop& loop = TheLoop();
    {
        std::lock_guard lock(loop.mutex);
        if (!Null().started) return false;  // no main loop: dropped, as the toolkit would
        loop.tasks.push_back(std::move(task));
    }
    loop.cv.notify_one();
    return true;
}

// Nothing outside the process can hold a quit here: there is no driver and
// no display to wait for.
void QuitBegins() {}
void QuitOver() {}

int32 RunAlert(const AlertDescription& alert) {
    if (InMainThread()) return Answer(alert);
    // From another thread: the alert is answered in the main thread, as a
    // modal box would be, and the caller waits for it; with no main loop
    // to show it (or one that ended before it did) it answers at once, as
    // a box closed without a button (the toolkit's way).
    auto pressed = std::make_shared<std::promise<int32>>();
    std::future<int32> answer = pressed->get_future();
    const bool posted = Post([alert, pressed] { pressed->set_value(Answer(alert)); });
    pressed.reset();
    if (!posted) return alert.default_button;
    return Wait(true, [&] { return AnswerOr(answer, alert.default_button); });
}

}  // namespace backend

namespace null {

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    KITS_ASSERT_MAIN_THREAD();
    const auto end = Clock::now() + limit;
    for (;;) {
        if (done()) return true;
        const auto now = Clock::now();
        if (now >= end) return false;
        RunOnce(std::min(end, now + std::chrono::milliseconds(10)));
    }
}

void AnswerAlerts(int32 button) { Null().answer = button; }

void LoseDisplay(events::Loss loss) { events::DisplayLost(loss); }
std::vector<std::string> ShownAlerts() { return Null().shown; }

}  // namespace null
}  // namespace kits
