// What the application-wide backend files share. Internal to platform/qt/.
//
// qt_application.cpp starts and stops the toolkit and calls the others in
// order; each of these has one job and one file. What needs no toolkit
// (the crash line, the watchdog, the last words and the quiet start, the
// start checks, the quit signals' pipe, the displays' start checks and
// probes) is the process's (process/process.h, process/display.h).
#pragma once

#include <cstdint>
#include <string>

#include "process/process.h"

class BApplication;
class QAbstractNativeEventFilter;
class QSize;
class QString;
struct xcb_connection_t;

namespace kits::backend {

// The process services this backend's files call by their own names.
using process::BeginStartStep;
using process::DriverReturned;
using process::EndStartStep;
using process::QuietStart;
using process::StartStep;
using process::UserWait;
using process::WindowShown;

// qt_loop.cpp: the task queue the main loop runs. Main thread.
void StartTaskQueue(BApplication* app);
void RunPendingTasks();
void StopTaskQueue();
// Whether the main loop runs now (and so runs what is posted). Any thread.
bool LoopRunning();

// qt_signals.cpp: the main loop's watch on the quit signals' pipe
// (process::CatchQuitSignalsInPipe, made by PrepareProcess): then a signal
// becomes B_QUIT_REQUESTED. Needs the toolkit's loop.
void WatchQuitSignals(BApplication* app);
void StopQuitSignals();

// qt_messages.cpp: Qt's message handler (any thread Qt reports from): Qt's
// chatter is dropped, but a lost connection or a fatal error ends the
// program with its one line.
void InstallMessageHandler();

// qt_startup.cpp: the checks of a start that ask Qt, each ending the
// program with its one line (CannotStart) when it fails. Main thread.
// A Qt platform that shows no desktop windows, checked for the first window.
void RequireVisiblePlatform();
// A screen's scale factor that no window can be drawn at.
void RequireUsableScale();

// Main thread: a window has been shown; the program's icon is set on every
// window, the first time (qt_application.cpp).
void ShowApplicationIcon();

namespace x11 {
// qt_x11_windows.cpp: the watch on the program's windows on the toolkit's
// connection (see there), for a native event filter of the application.
// Main thread.
QAbstractNativeEventFilter* WatchWindows(xcb_connection_t* connection);
// The size of the root window that `window` is on, in device pixels, as
// the watch follows it; empty if unknown.
QSize WatchedRootSize(QAbstractNativeEventFilter* watch, std::uint32_t window);
}  // namespace x11

namespace wayland {
// For the choice of the platform, before the display system is chosen. Main
// thread. Qt's Wayland platform plugin is installed where Qt looks for
// plugins.
bool PluginAvailable();
}  // namespace wayland

}  // namespace kits::backend
