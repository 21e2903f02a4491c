// The application without a display: the process's first moments, the main
// loop as a task queue on a condition variable, the quit signals, calls into
// the main thread and alerts that answer as told.
#include <fcntl.h>
#include <signal.h>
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
#include "backend/process.h"
#include "backend/waits.h"
#include "null/null_backend.h"

namespace kits {

namespace {

using Clock = std::chrono::steady_clock;

// The main thread's queue. Never destroyed: a thread may post while the
// process ends.
struct Loop {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::function<void()>> tasks;
    bool drain = false;  // WakeApplication() since the last pass
    bool quit = false;   // QuitLoop()'s task ran while RunLoop() runs
    bool running = false;
};

Loop& TheLoop() {
    static auto* loop = new Loop;
    return *loop;
}

std::atomic<bool> g_started{false};

// One pass: waits until there is something to do or `deadline` (max: no
// limit), then runs
// the posted tasks, outside the lock, and drains the application's queue
// if it was woken.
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

// SIGINT and SIGTERM write a byte to the pipe; a thread of the backend's
// own reads it and posts the quit to the main thread. The pipe lives until
// the process ends, as the handler does.
int g_signal_pipe[2] = {-1, -1};
std::thread g_signal_reader;
constexpr char kQuitByte = 'q';
constexpr char kStopByte = 's';

void OnQuitSignal(int) {
    const int saved = errno;
    [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &kQuitByte, 1);
    errno = saved;
}

void ReadSignals() {
    char byte;
    for (;;) {
        const ssize_t n = read(g_signal_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == kStopByte) return;
        backend::Post([] { events::QuitSignal(); });
    }
}

// Alerts: the button to answer with (-1: the default, the last one) and
// what was shown. Main thread.
int32 g_answer = -1;
std::vector<std::string> g_shown;

int32 Answer(const backend::AlertDescription& alert) {
    std::string shown = alert.title;
    shown += '\n';
    shown += alert.text;
    shown += '\n';
    for (size_t i = 0; i < alert.buttons.size(); ++i) {
        if (i > 0) shown += '|';
        shown += alert.buttons[i];
    }
    g_shown.push_back(shown);
    return g_answer >= 0 && size_t(g_answer) < alert.buttons.size() ? g_answer : alert.default_button;
}

}  // namespace

namespace backend {

void PrepareProcess() {
    if (g_signal_pipe[0] >= 0) return;
    OpenStandardStreams();
    IgnoreBrokenPipes();
    // Blocking reads for the reader thread; the handler's write never
    // blocks for a byte or two.
    if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    CatchQuitSignals(OnQuitSignal);
}

[[noreturn]] void CannotGoOn(const std::string& text) {
    // The first thread to end so says its line; the others end with it.
    static std::atomic<bool> spoken{false};
    if (spoken.exchange(true))
        for (;;) pause();
    const std::string line =
        std::string(program_invocation_short_name) + ": " + text.substr(0, text.find('\n')) + "\n";
    WriteAll(STDERR_FILENO, line.data(), line.size());
    _exit(1);
}

[[noreturn]] void CannotStart(const std::string& reason) { CannotGoOn("cannot start: " + reason); }

void StartApplication(BApplication*, const std::string&) {
    if (g_started) return;
    PrepareProcess();
    g_started = true;
    if (g_signal_pipe[0] >= 0) g_signal_reader = std::thread(ReadSignals);
}

void StopApplication() {
    KITS_ASSERT_MAIN_THREAD();
    if (!g_started) return;
    RunOnce(Clock::now());
    if (g_signal_reader.joinable()) {
        [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &kStopByte, 1);
        Wait(true, [] { g_signal_reader.join(); });
    }
    g_started = false;
    std::lock_guard lock(TheLoop().mutex);
    TheLoop().tasks.clear();
    TheLoop().drain = false;
}

void RunLoop() {
    KITS_ASSERT_MAIN_THREAD();
    if (!g_started) return;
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
        if (!g_started) return;
        loop.drain = true;
    }
    loop.cv.notify_one();
}

bool Post(std::function<void()> task) {
    Loop& loop = TheLoop();
    {
        std::lock_guard lock(loop.mutex);
        if (!g_started) return false;  // no main loop: dropped, as the toolkit would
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

void AnswerAlerts(int32 button) { g_answer = button; }

void LoseDisplay(events::Loss loss) { events::DisplayLost(loss); }
std::vector<std::string> ShownAlerts() { return g_shown; }

}  // namespace null
}  // namespace kits
