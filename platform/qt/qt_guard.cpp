// The program's standard streams, its quit signals, its last words, and
// quiet libraries while it starts.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "qt/guard.h"

namespace kits::guard {

namespace {

int g_signal_pipe[2] = {-1, -1};
// Where the kits' own lines go: standard error, or its saved copy while a
// QuietStart holds the real one aside.
std::atomic<int> g_stderr{STDERR_FILENO};
int g_capture = -1;
int g_quiet_depth = 0;

void OnQuitSignal(int) {
    const int saved = errno;
    const char byte = 'q';
    [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

void WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
    }
}

std::string Line(const std::string& text) {
    // One line: a message that has several keeps its first.
    std::string line = text.substr(0, text.find('\n'));
    return std::string(program_invocation_short_name) + ": " + line + "\n";
}

// The crash watch: the handlers it replaced, and what tells a lost display.
bool (*g_connected)() = nullptr;
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous[sizeof kCrashSignals / sizeof kCrashSignals[0]];

void OnCrash(int signal, siginfo_t*, void*) {
    if (g_connected != nullptr && !g_connected()) {
        // Only async-signal-safe calls from here.
        static std::atomic<bool> spoken{false};
        if (!spoken.exchange(true)) {
            const char* name = program_invocation_short_name;
            [[maybe_unused]] ssize_t n = write(g_stderr, name, strlen(name));
            static const char text[] = ": lost the connection to the display\n";
            n = write(g_stderr, text, sizeof text - 1);
        }
        _exit(1);
    }
    // A crash of its own: as it would have been without the watch.
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
        if (kCrashSignals[i] == signal) sigaction(signal, &g_previous[i], nullptr);
    if (signal == SIGABRT) raise(signal);
}

}  // namespace

// Standard input, output and error are made open, on /dev/null where they
// were closed, so that no descriptor the program opens later (the signal
// pipe, the display's socket) can become one of them. Then SIGINT and
// SIGTERM are caught: the handler only writes to a pipe, read by the main
// loop once it runs, which then quits as File > Quit does. A signal that
// comes before the loop waits in the pipe; one that comes after the quit
// has begun changes nothing. The handler is never taken away: the pipe
// stays open until the process ends.
void EarlyStart() {
    if (g_signal_pipe[0] >= 0) return;
    for (;;) {
        const int fd = open("/dev/null", O_RDWR);
        if (fd < 0) break;
        if (fd > STDERR_FILENO) {
            close(fd);
            break;
        }
    }
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int QuitSignalPipe() { return g_signal_pipe[0]; }

int ErrorOutput() { return g_stderr; }

void Say(const std::string& text) { WriteAll(g_stderr, Line(text)); }

[[noreturn]] void Fail(const std::string& text) {
    // Several threads may fail at once; the first one speaks and ends the
    // process, the others wait for that.
    static std::atomic<bool> spoken{false};
    if (spoken.exchange(true))
        for (;;) pause();
    Say(text);
    _exit(1);
}

[[noreturn]] void CannotStart(const std::string& reason) { Fail("cannot start: " + reason); }

QuietStart::QuietStart() {
    if (g_quiet_depth++ > 0) return;
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int capture = memfd_create("stderr", MFD_CLOEXEC);
    if (saved < 0 || capture < 0 || dup2(capture, STDERR_FILENO) < 0) {
        if (saved >= 0) close(saved);
        if (capture >= 0) close(capture);
        return;
    }
    g_stderr = saved;
    g_capture = capture;
}

QuietStart::~QuietStart() {
    if (--g_quiet_depth > 0 || g_capture < 0) return;
    const std::string captured = Captured();
    const int saved = g_stderr;
    dup2(saved, STDERR_FILENO);
    g_stderr = STDERR_FILENO;
    close(saved);
    close(g_capture);
    g_capture = -1;
    WriteAll(STDERR_FILENO, captured);
}

std::string QuietStart::Captured() {
    std::string text;
    if (g_capture < 0) return text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(g_capture, buffer, sizeof buffer, offset);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
        offset += n;
    }
    return text;
}

std::string QuietStart::Take() {
    std::string text = Captured();
    if (g_capture >= 0 && ftruncate(g_capture, 0) == 0) lseek(STDERR_FILENO, 0, SEEK_SET);
    return text;
}

void RequireDescriptors() {
    // The program with its libraries and its display uses about a dozen
    // at once; the margin is for drivers that open more.
    constexpr rlim_t kNeeded = 64;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kNeeded) return;
    const rlim_t allowed = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= kNeeded ? kNeeded : limit.rlim_max;
    if (limit.rlim_cur >= kNeeded && setrlimit(RLIMIT_NOFILE, &limit) == 0) return;
    CannotStart("too few file descriptors allowed (" + std::to_string(allowed) + ", at least " +
                std::to_string(kNeeded) + " needed)");
}

void WatchCrashes(bool (*connected)()) {
    g_connected = connected;
    struct sigaction action = {};
    action.sa_sigaction = OnCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
        sigaction(kCrashSignals[i], &action, &g_previous[i]);
}

}  // namespace kits::guard

namespace kits::backend {
void CannotStart(const std::string& reason) { guard::CannotStart(reason); }
}  // namespace kits::backend
