// What every backend does to the process before anything else runs: the
// standard streams opened, broken pipes made errors, the quit signals
// caught; and how its last words are written. System calls only, so the
// pre-initialisers and signal handlers may call them.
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

namespace kits::backend {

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
            // A blocking description: wait until it takes something.
            pollfd entry = {out, POLLOUT, 0};
            const int ready = poll(&entry, 1, int(left > 0 ? left : 0));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || !(entry.revents & POLLOUT)) {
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
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && left > 0) {
            pollfd entry = {out, POLLOUT, 0};
            const int ready = poll(&entry, 1, int(left));
            if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
        }
        written = false;
        break;
    }
    if (own >= 0) close(own);
    return written;
}

}  // namespace kits::backend
