// The process's first moments on Qt (PrepareProcess: the process services
// in order), and the main loop's watch on the quit signals' pipe.
#include <QSocketNotifier>

#include "backend/backend.h"
#include "backend/events.h"
#include "process/process.h"
#include "qt/qt_internal.h"
#include "qt/qt_state.h"

namespace kits::backend {

// The standard streams first: a closed one would be taken by the next
// descriptor the program opens (the signal pipe, the display's socket), and
// whatever a library wrote to it would go there. Then the quit signals'
// handler, which only writes to the pipe; the main loop reads it and posts
// B_QUIT_REQUESTED.
void PrepareProcess() {
    if (process::QuitSignalPipe() >= 0) return;
    process::OpenStandardStreams();
    // A write to a display whose server has died (xcb writes with writev)
    // raises SIGPIPE, which would end the program silently, status -13,
    // before the loss could be told. Ignored, the write fails with EPIPE,
    // the connection reports the error and the program says the display was
    // lost. The program starts no other programs that could inherit this.
    process::IgnoreBrokenPipes();
    process::NameProgram();
    // A fatal signal from here on leaves its line, also one in a library's
    // initialiser; and a stack too small for those initialisers is refused
    // before they run.
    process::WatchCrashes();
    process::RequireStack();
    process::CatchQuitSignalsInPipe();
}

void WatchQuitSignals(BApplication* app) {
    const int pipe = process::QuitSignalPipe();
    if (pipe < 0) return;
    QSocketNotifier*& notifier = Backend().quit_signals;
    notifier = new QSocketNotifier(pipe, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [app] {
        process::TakeQuitSignals();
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
