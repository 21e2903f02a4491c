// SIGINT and SIGTERM ask the program to quit, the road File > Quit takes.
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "app/AppDefs.h"
#include "app/Application.h"
#include "qt/qt_internal.h"

namespace kits::backend {

namespace {

int g_signal_pipe[2] = {-1, -1};
QSocketNotifier* g_signal_notifier = nullptr;

void OnQuitSignal(int) {
    const int saved = errno;
    const char byte = 'q';
    [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

// The handler only writes to a pipe; the main loop reads it and posts
// B_QUIT_REQUESTED. Installed before the toolkit starts, so that an early
// signal waits in the pipe instead of killing.
void CatchQuitSignals() {
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void WatchQuitSignals(BApplication* app) {
    if (g_signal_pipe[0] < 0) return;
    g_signal_notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(g_signal_notifier, &QSocketNotifier::activated, [app] {
        char buffer[64];
        while (read(g_signal_pipe[0], buffer, sizeof buffer) > 0) {
        }
        if (app != nullptr) app->PostMessage(B_QUIT_REQUESTED);
    });
}

void StopQuitSignals() {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    delete g_signal_notifier;
    g_signal_notifier = nullptr;
}

void CloseQuitSignalPipe() {
    for (int& fd : g_signal_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

}  // namespace kits::backend
