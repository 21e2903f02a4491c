// What every backend does to the process before anything else runs: the
// standard streams opened, broken pipes made errors, the quit signals
// caught. System calls only, so the pre-initialisers may call them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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

// SIGINT and SIGTERM go to `handler` from now on, until the process ends;
// a system call they interrupt is restarted.
inline void CatchQuitSignals(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace kits::backend
