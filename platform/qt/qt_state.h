// The backend's state, in one place, and the table of the display system it
// runs on. Internal to platform/qt/.
//
// StartApplication (qt_application.cpp) sets the state up in the order of
// its members below, and StopApplication undoes it in the reverse order.
// Between the two it is the main thread's, but for what is marked. What
// must be there outside an application's life or be read by a signal
// handler is the process's (process/: the quit signals' pipe, the crash
// line's, the watchdog's, the last words and the text held while the
// program starts, and what each display system knows of its connections
// for a signal handler or the watchdog to ask); what Qt's message handler
// keeps from any thread is qt_messages.cpp's.
#pragma once

#include <atomic>

#include "qt/qt_internal.h"

class QApplication;
class QSize;
class QSocketNotifier;
class QString;
class QWidget;

namespace kits::backend {

class MainReceiver;  // qt_loop.cpp

// What differs between the windowing systems. One is chosen at start, from
// the platform Qt runs (qt_application.cpp): X11 (qt_x11.cpp), Wayland
// (qt_wayland.cpp), or none, for a platform of neither, which is checked
// and watched by nobody. The rest of the backend goes through the chosen
// one and never asks which system it runs on.
struct DisplaySystem {
    // Its start checks' and probes' part, which needs no toolkit
    // (process/display.h); process::kNoDisplay for none.
    const process::DisplayProbes* probes;
    // Main thread, before Qt starts: without a display that answers, one
    // line (CannotStart), exit status 1. What the check connected stays
    // until EndCheck().
    void (*RequireDisplay)();
    // Main thread: the start is over (the loop's first pass), and again once
    // the toolkit has gone; lets go of what the check kept.
    void (*EndCheck)();
    // Main thread, once Qt has started: a display that goes away ends the
    // process (DisplayLost), as does a window of the program that another
    // client destroys (events::DisplayLost, kWindowDestroyed).
    void (*Watch)(QApplication* app);
    // Main thread: the toolkit is about to stop, nothing is watched after.
    void (*Unwatch)();
    // Whether one of Qt's messages says that the connection broke. Any
    // thread.
    bool (*ReportsLostConnection)(const QString& message);
    // Main thread: what a new top-level window is told beside what Qt tells
    // it.
    void (*NameWindow)(QWidget* window);
    // All screens together that `window` (a top-level window, or none for
    // the display's own screen) may be shown on, in device pixels, as they
    // are now, where the system has one such size (the X root window of the
    // window's screen); empty elsewhere.
    QSize (*ScreensSize)(const QWidget* window);
    // Whether Qt draws the windows' frames itself, where nobody else does
    // (an alert then draws a frame of its own).
    bool (*ToolkitDrawsFrames)();
    // A GL swap must not wait for the display: the kits pace the frames by
    // the display's frame callbacks (FramePacer), with swap interval 0.
    bool paced_swaps;
    // GL surfaces get an alpha channel whatever was asked for, and the
    // display blends by it.
    bool surfaces_have_alpha;
};

namespace x11 {
extern const DisplaySystem kSystem;
}  // namespace x11
namespace wayland {
extern const DisplaySystem kSystem;
}  // namespace wayland
extern const DisplaySystem kNoDisplaySystem;

struct State {
    // A second StartApplication while one runs does nothing.
    bool started = false;
    // The display system, chosen once the platform is, before Qt starts.
    // Any thread, signal handlers too (ChosenDisplay()).
    std::atomic<const DisplaySystem*> display{nullptr};
    // Qt's application, and the arguments it keeps for its life.
    int argc = 1;
    char* argv[2] = {nullptr, nullptr};
    QApplication* qt = nullptr;
    // qt_loop.cpp: the task queue, there for Post from any thread (the
    // main thread is the kits' to know: app/MainThread.cpp). Any thread
    // reads it.
    std::atomic<MainReceiver*> receiver{nullptr};
    // qt_loop.cpp: the main loop runs (RunLoop). Any thread reads it.
    std::atomic<bool> looping{false};
    // qt_signals.cpp: the main loop's watch on the quit signals' pipe.
    QSocketNotifier* quit_signals = nullptr;
    // Last: the chosen display system's watch (DisplaySystem::Watch).
};

// The one state, in qt_application.cpp.
State& Backend();

// The display system chosen at start; none before the choice and after the
// toolkit has stopped. Any thread, signal handlers too.
const DisplaySystem& ChosenDisplay();

}  // namespace kits::backend
