// The backend's state, in one place. Internal to platform/qt/.
//
// StartApplication (qt_application.cpp) sets the state up in the order of
// its members below, and StopApplication undoes it in the reverse order.
// Between the two it is the main thread's, but for what is marked. What
// must be there outside an application's life or be read by a signal
// handler stays in its own file, grouped there with the reason: the quit
// signals' pipe (qt_signals.cpp), the crash handler's (qt_crash.cpp), the
// watchdog's atomics (qt_watchdog.cpp), the program's standard error, its
// last words and the text held while it starts (qt_messages.cpp).
#pragma once

#include <atomic>
#include <thread>

#include "qt/qt_internal.h"

class QApplication;
class QSocketNotifier;

namespace kits::backend {

class MainReceiver;  // qt_loop.cpp

struct State {
    // A second StartApplication while one runs does nothing.
    bool started = false;
    // Qt's application, and the arguments it keeps for its life.
    int argc = 1;
    char* argv[2] = {nullptr, nullptr};
    QApplication* qt = nullptr;
    // qt_loop.cpp: the task queue. The main thread is known before the
    // toolkit exists, so before any other thread can post; the receiver is
    // there for Post from any thread. Any thread reads these.
    std::thread::id main_thread;
    std::atomic<bool> main_thread_known{false};
    std::atomic<MainReceiver*> receiver{nullptr};
    // qt_signals.cpp: the main loop's watch on the quit signals' pipe.
    QSocketNotifier* quit_signals = nullptr;
};

// The one state, in qt_application.cpp.
State& Backend();

}  // namespace kits::backend
