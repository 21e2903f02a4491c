// The signals that ask the process to quit (SIGINT, SIGTERM, SIGHUP: the
// road File > Quit takes), caught into a pipe that a backend's main loop
// watches. The handler only writes a byte and tells the watchdog.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "process/process.h"

namespace kits::process {

namespace {

// File-scope, constant-initialised: made by the pre-initialiser, before any
// initialiser has run, and read by the signal handler until the process
// ends; a signal may come at any moment, to the last, and its byte must
// never land in a descriptor reused for something else.
struct QuitSignalState {
    int pipe[2] = {-1, -1};
};
constinit QuitSignalState g_quit_signals;

void OnQuitSignal(int) {
    const int saved = errno;
    const char byte = 'q';
    [[maybe_unused]] ssize_t n = write(g_quit_signals.pipe[1], &byte, 1);
    // Should the main loop never take it, the watchdog ends the quit.
    QuitSignalled();
    errno = saved;
}

}  // namespace

// A signal before the loop waits in the pipe; one after the quit has begun
// changes nothing.
bool CatchQuitSignalsInPipe() {
    if (g_quit_signals.pipe[0] >= 0) return true;
    if (pipe2(g_quit_signals.pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    CatchQuitSignals(OnQuitSignal);
    return true;
}

int QuitSignalPipe() { return g_quit_signals.pipe[0]; }

int TakeQuitSignals() {
    int count = 0;
    char buffer[64];
    for (;;) {
        const ssize_t n = read(g_quit_signals.pipe[0], buffer, sizeof buffer);
        if (n > 0) {
            count += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    QuitSignalHeard();
    return count;
}

}  // namespace kits::process
