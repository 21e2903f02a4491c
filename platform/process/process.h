// The process services: what every backend needs from the process and
// that needs no toolkit. The process made safe before anything else runs
// (its standard streams, broken pipes, the quit signals' pipe, a fatal
// signal's one line), the checks of a start that belong to no display, the
// last words and the text the libraries say while the program starts, and
// the watchdog that bounds a start and a quit. Built without any toolkit's
// headers (process/ in platform/CMakeLists.txt); a backend includes this
// header, and process/display.h for the display systems' start checks and
// probes.
//
// The inline helpers below are system calls only, so the pre-initialisers
// and signal handlers may call them.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace kits::process {


// A closed standard stream would be taken by the next descriptor the
// process opens (a signal pipe, a display's socket), and whatever a
// library wrote to it would go there: each closed one is opened on
// /dev/null.
inline void OpenStandardStreams() {
    for (;;) {
        const int fd = open("/dev/null", O_RDWR);
        if (fd < 0) break;
        if (fd > STDERR_FILENO) {
            close(fd);
            break;
        }
    }
}

// A write to a peer that has gone fails with EPIPE instead of ending the
// process silently by SIGPIPE.
inline void IgnoreBrokenPipes() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

// SIGINT, SIGTERM and SIGHUP (the terminal that started the process has
// gone) go to `handler` from now on, until the process ends; a system call
// they interrupt is restarted.
inline void CatchQuitSignals(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

// How long a last line may take to write: a standard error that takes
// nothing for this long (a pipe nobody reads, a terminal stopped by
// Ctrl-S) loses the line, and the process ends all the same.
inline constexpr int kWriteBoundMs = 1000;

namespace write_all_detail {

inline std::int64_t NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// A description of its own for what `fd` writes to, made non-blocking
// there alone: the standard error's own description is shared with the
// parent and its other children (a shell's terminal), and its flags are
// left as they are. Only pipes, FIFOs and terminals can be opened again
// so; -1 for anything else or where it fails (no /proc).
inline int OwnNonBlocking(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) return -1;
    // "/proc/self/fd/<fd>", without the C library's formatting.
    char path[32] = "/proc/self/fd/";
    char digits[12];
    int count = 0;
    for (unsigned value = unsigned(fd); count == 0 || value > 0; value /= 10) digits[count++] = char('0' + value % 10);
    std::size_t at = sizeof "/proc/self/fd/" - 1;
    while (count > 0) path[at++] = digits[--count];
    path[at] = '\0';
    return open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// What WriteAll does next.
enum class Next { kWrite, kRetry, kGiveUp };

// A blocking description: waits until it takes something, within `left`.
inline Next WaitWritable(int out, std::int64_t left) {
    pollfd entry = {out, POLLOUT, 0};
    const int ready = poll(&entry, 1, int(left > 0 ? left : 0));
    if (ready < 0 && errno == EINTR) return Next::kRetry;
    if (ready <= 0 || !(entry.revents & POLLOUT)) return Next::kGiveUp;
    return Next::kWrite;
}

// A write that took nothing (`n`, with its errno): tried again at once when
// interrupted, or once `out` takes more within `left`; given up otherwise.
inline Next AfterRefusal(int out, ssize_t n, std::int64_t left) {
    if (n < 0 && errno == EINTR) return Next::kRetry;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && left > 0) {
        pollfd entry = {out, POLLOUT, 0};
        const int ready = poll(&entry, 1, int(left));
        if (ready > 0 || (ready < 0 && errno == EINTR)) return Next::kRetry;
    }
    return Next::kGiveUp;
}

}  // namespace write_all_detail

// Writes all of `text` to `fd`, within `bound_ms` in all: true once it is
// all written; false when the reader takes none of it for that long or the
// write fails. Never blocks past the bound, whatever `fd` is: a pipe or a
// terminal is written through a non-blocking description of its own, a
// socket with non-blocking sends, and where neither can be had each write
// waits first until `fd` takes one (and then writes no more than a pipe
// takes at once). Async-signal-safe: the crash handler's line goes out so.
inline bool WriteAll(int fd, const char* text, std::size_t length, int bound_ms = kWriteBoundMs) {
    using namespace write_all_detail;
    const std::int64_t deadline = NowMs() + bound_ms;
    const int own = OwnNonBlocking(fd);
    const int out = own >= 0 ? own : fd;
    bool socket = own < 0;  // until a send says otherwise
    bool written = true;
    while (length > 0) {
        const std::int64_t left = deadline - NowMs();
        if (own < 0 && !socket) {
            const Next next = WaitWritable(out, left);
            if (next == Next::kRetry) continue;
            if (next == Next::kGiveUp) {
                written = false;
                break;
            }
        }
        ssize_t n;
        if (socket) {
            n = send(out, text, length, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno == ENOTSOCK) {
                socket = false;
                continue;
            }
        } else {
            n = write(out, text, own >= 0 ? length : (length < PIPE_BUF ? length : PIPE_BUF));
        }
        if (n > 0) {
            text += n;
            length -= std::size_t(n);
            continue;
        }
        if (AfterRefusal(out, n, left) == Next::kRetry) continue;
        written = false;
        break;
    }
    if (own >= 0) close(own);
    return written;
}

// One line, "<program>: <text>" (a text of several lines keeps its first),
// on the program's standard error, and exit status 1 at once. Several
// threads may fail at once: the first to speak ends the process, the
// others wait for that. Any thread. backend::CannotStart and
// backend::CannotGoOn (backend.h) are these lines, for every backend:
// a start that fails because the display went away meanwhile is said as
// the lost display it is.
[[noreturn]] void Fail(const std::string& text);
// True for the first thread to say the process's last words (Fail, the
// watchdog, the crash line); any other must end without a word.
// Async-signal-safe.
bool ClaimLastWords();
// The program's standard error, also while a QuietStart lives.
// Async-signal-safe.
int ErrorOutput();
// The display is gone: events::DisplayLost, whose kits say so and end.
[[noreturn]] void DisplayLost();

// While one lives, what libraries write to standard error is kept aside:
// during start-up held until ReleaseHeldText(), dropped if the program
// cannot start, so that a failure to start is its one line alone; after
// it, said when the QuietStart ends. Main thread.
class QuietStart {
public:
    QuietStart();
    ~QuietStart();
    QuietStart(const QuietStart&) = delete;
    QuietStart& operator=(const QuietStart&) = delete;
    // What was written while the innermost one lived, which is then not
    // said afterwards.
    static std::string Take();
    // All that was written while the outermost one lived, left where it is.
    // Any thread (a toolkit's fatal message).
    static std::string Captured();

private:
    long saved_take_from_;
};
// The start is over (the loop's first pass: the program's threads exist):
// what the libraries said during it is said now, and later QuietStarts say
// theirs as they end. Main thread.
void ReleaseHeldText();

// The display the program shows on, as the process services ask it: a
// display system's probes (process/display.h has X11's and Wayland's).
enum class DisplayKind { kNone, kX11, kWayland };
// What a display said to a question of the watchdog's own on a fresh
// connection: an answer (a refusal too), nothing within the wait, no
// server there, or no way to ask (a display that is not local).
enum class Answer { kAnswers, kSilent, kGone, kUnknown };
struct DisplayProbes {
    DisplayKind kind;
    // Whether the display is still there: the connections open and, where
    // it can be told, a fresh one answered. System calls only, so signal
    // handlers may ask. True while nothing is connected.
    bool (*StillThere)();
    // Asks the display on a fresh connection, waiting at most `wait_ms`.
    // Any thread (the watchdog's).
    Answer (*Probe)(int wait_ms);
};
// No display: always there, never asked.
extern const DisplayProbes kNoDisplay;
// The display the backend runs on from now on (kNoDisplay: none), which the
// crash line, the last words and a failing start ask whether it is still
// there. Main thread.
void ShowOn(const DisplayProbes& display);
// Whether the display shown on is still there. Async-signal-safe.
bool DisplayStillThere();

// From here on a fatal signal in any thread leaves one line ("<program>:
// crashed: SIGSEGV in thread <name>, in <library>") and ends the process by
// that signal; one that comes from a lost display (a library that met a
// broken connection) ends it as a lost display does. A handler that was
// there before (a sanitizer's) keeps its own report. Once; main thread.
void WatchCrashes();
// Before the C library has named the program (in the pre-initialisers),
// the name exec gave the process.
void NameProgram();

// The quit signals' pipe: SIGINT, SIGTERM and SIGHUP each write a byte to
// it (and tell the watchdog, QuitSignalled), from the first call on until
// the process ends, so that a byte never lands in a descriptor reused for
// something else. Both ends are non-blocking. False where no pipe could be
// made (the signals then keep their defaults). Main thread, first.
bool CatchQuitSignalsInPipe();
// The end the main loop watches; -1 before the pipe is made.
int QuitSignalPipe();
// Reads what waits in the pipe: the number of signals that came. The main
// loop has heard them (QuitSignalHeard). The thread that watches the pipe.
int TakeQuitSignals();

// The checks of a start that belong to no display, each ending the program
// with its one line (backend::CannotStart) when it fails. Main thread.
// Too few file descriptors free, and no way to raise the limit.
void RequireDescriptors();
// A stack or data size limit below what the start needs.
void RequireStack();
void RequireData();
// Where Mesa's shader cache cannot be written (its file system read-only or
// full, its folder not the user's), Mesa is told to keep none, unless the
// user said otherwise.
void AvoidUnwritableShaderCache();

// The watchdog: a thread of its own that ends the process with one line
// when the start or a quit is held past its bound (see watchdog.cpp). Any
// thread unless said; none of these waits.
// Main thread, first thing of a backend's start: the start begins, with
// the main thread's own step, which ends at the loop's first pass
// (MainStartPassed).
void StartWatchdog();
// The display the start waits on from now on, and the one a held quit names.
void WatchStartOn(const DisplayProbes& display);
void MainStartPassed();
// The start is over once the main thread's step has ended, a window has
// been shown and a first frame swapped.
void WindowShown();
// A thread came back from a GL swap: the driver returned, and a frame is
// out.
void SwapReturned();
// A step of the start that may wait on the display; false once the start is
// over (then EndStartStep must not be called).
bool BeginStartStep();
void EndStartStep();
class StartStep {
public:
    StartStep();
    ~StartStep();
    StartStep(const StartStep&) = delete;
    StartStep& operator=(const StartStep&) = delete;

private:
    bool counted_;
};
// A thread came back from the GL driver.
void DriverReturned();
// A quit signal came (async-signal-safe), and the main loop took it.
void QuitSignalled();
void QuitSignalHeard();
// A window or the application holds a quit (backend::QuitBegins), and lets
// go of it (backend::QuitOver).
void HoldQuit();
void ReleaseQuit();
// The toolkit has stopped: nothing is watched any more (until the next
// StartWatchdog).
void StopWatching();
// While one lives (an alert is open) a held quit does not count.
class UserWait {
public:
    UserWait();
    ~UserWait();
    UserWait(const UserWait&) = delete;
    UserWait& operator=(const UserWait&) = delete;
};

}  // namespace kits::process
