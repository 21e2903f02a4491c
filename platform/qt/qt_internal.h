// What the application-wide backend files share. Internal to platform/qt/.
//
// qt_application.cpp starts and stops the toolkit and calls the others in
// order; each of these has one job and one file.
#pragma once

class BApplication;
class QApplication;
class QString;

namespace kits::backend {

// qt_loop.cpp: the task queue the main loop runs. Main thread.
void StartTaskQueue(BApplication* app);
void RunPendingTasks();
void StopTaskQueue();

// qt_signals.cpp: SIGINT and SIGTERM become B_QUIT_REQUESTED. Catching them
// is safe before the toolkit starts; watching needs its loop.
void CatchQuitSignals();
void WatchQuitSignals(BApplication* app);
void StopQuitSignals();
void CloseQuitSignalPipe();

// qt_messages.cpp: the message handler (any thread Qt reports from) and the
// kits' two last words. Both end the process at once with status 1.
void InstallMessageHandler();
[[noreturn]] void DisplayLost();

// qt_x11.cpp: the X11 platform. Main thread.
namespace x11 {
// Without a display: one line on stderr, exit status 1. With one, its
// connection stays open until ReleaseDisplayCheck(), called once the
// toolkit has connected, so the server never sees its last client leave.
void RequireDisplay();
void ReleaseDisplayCheck();
// Ends the process (DisplayLost) when the X connection breaks.
void WatchDisplay(QApplication* app);
// Whether one of Qt's messages says that the X connection broke. Any thread.
bool ReportsLostConnection(const QString& message);
}  // namespace x11

}  // namespace kits::backend
