// The process's first moments: its standard streams, the signals that ask
// it to quit (SIGINT and SIGTERM, the road File > Quit takes) and SIGPIPE.
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

#include "backend/backend.h"
#include "backend/events.h"
#include "backend/process.h"
#include "qt/qt_internal.h"
#include "qt/qt_state.h"

namespace kits::backend {

namespace {

// Made by the pre-initialiser, before any application, and lives until the
// process ends: a signal may come at any moment, to the last, and its byte
// must never land in a descriptor reused for something else. The handler
// writes to it, so it stays out of the backend's state (qt_state.h), which
// has only the main loop's watch on it.
int g_signal_pipe[2] = {-1, -1};

void OnQuitSignal(int) {
    const int saved = errno;
    const char byte = 'q';
    [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &byte, 1);
    // Should the main loop never take it, the watchdog ends the quit.
    QuitSignalled();
    errno = saved;
}

}  // namespace

// The standard streams first: a closed one would be taken by the next
// descriptor the program opens (the signal pipe, the display's socket), and
// whatever a library wrote to it would go there. Then the handler, which
// only writes to the pipe; the main loop reads it and posts
// B_QUIT_REQUESTED. A signal before the loop waits in the pipe; one after
// the quit has begun changes nothing.
void PrepareProcess() {
    if (g_signal_pipe[0] >= 0) return;
    OpenStandardStreams();
    // A write to a display whose server has died (xcb writes with writev)
    // raises SIGPIPE, which would end the program silently, status -13,
    // before the loss could be told. Ignored, the write fails with EPIPE,
    // the connection reports the error and the program says the display was
    // lost. The program starts no other programs that could inherit this.
    IgnoreBrokenPipes();
    // The C library names the program only after the pre-initialisers;
    // a line said before that takes the name exec gave the process.
    if (program_invocation_short_name == nullptr || *program_invocation_short_name == '\0') {
        static char name[17];
        if (prctl(PR_GET_NAME, name, 0, 0, 0) == 0) program_invocation_short_name = name;
    }
    // A fatal signal from here on leaves its line, also one in a library's
    // initialiser; and a stack too small for those initialisers is refused
    // before they run.
    WatchCrashes();
    RequireStack();
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    CatchQuitSignals(OnQuitSignal);
}

void WatchQuitSignals(BApplication* app) {
    if (g_signal_pipe[0] < 0) return;
    QSocketNotifier*& notifier = Backend().quit_signals;
    notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [app] {
        char buffer[64];
        while (read(g_signal_pipe[0], buffer, sizeof buffer) > 0) {
        }
        QuitSignalHeard();
        if (app != nullptr) events::QuitSignal();
    });
}

// The toolkit ends; the handler stays, and a signal from now on only adds
// a byte to the pipe.
void StopQuitSignals() {
    State& state = Backend();
    delete state.quit_signals;
    state.quit_signals = nullptr;
}

}  // namespace kits::backend
