// What the application-wide backend files share. Internal to platform/qt/.
//
// qt_application.cpp starts and stops the toolkit and calls the others in
// order; each of these has one job and one file.
#pragma once

#include <string>

class BApplication;
class QApplication;
class QString;
class QWidget;

namespace kits::backend {

// qt_loop.cpp: the task queue the main loop runs. Main thread.
void StartTaskQueue(BApplication* app);
void RunPendingTasks();
void StopTaskQueue();

// qt_signals.cpp: the standard streams made open (on /dev/null where they
// were closed) and SIGINT and SIGTERM caught, by PrepareProcess (backend.h),
// before anything else of the program runs; the handler stays until the
// process ends. Watching needs the toolkit's loop: then a signal becomes
// B_QUIT_REQUESTED.
void WatchQuitSignals(BApplication* app);
void StopQuitSignals();

// qt_messages.cpp: the message handler (any thread Qt reports from) and the
// kits' last words, each one line on the program's standard error, after
// which the process ends at once with status 1 (the first thread to speak
// does; any other waits for the end). Any thread.
void InstallMessageHandler();
[[noreturn]] void DisplayLost();
// Whether the display (X server or compositor) is still there: the
// program's connections open and, for a local X server, a fresh one
// answered (qt_x11.cpp's StillListening). System calls only: signal
// handlers may ask.
bool DisplayStillThere();
// "<program>: <text>".
[[noreturn]] void Fail(const std::string& text);
// The program's standard error, also while a QuietStart lives.
int ErrorOutput();
// While one lives, what libraries write to standard error is kept aside:
// said afterwards if all goes well, dropped if the program cannot start,
// so that a failure to start is its one line alone. Main thread.
class QuietStart {
public:
    QuietStart();
    ~QuietStart();
    QuietStart(const QuietStart&) = delete;
    QuietStart& operator=(const QuietStart&) = delete;
    // What was written while it lived, which is then not said afterwards.
    static std::string Take();
};

// qt_startup.cpp: the checks of a start, each ending the program with its
// one line (CannotStart) when it fails. Main thread.
// Too few file descriptors allowed, and no way to raise the limit.
void RequireDescriptors();
// A Qt platform that shows no desktop windows, checked for the first window.
void RequireVisiblePlatform();
// A screen's scale factor that no window can be drawn at.
void RequireUsableScale();
// From here on a crash that comes from a lost display (a library that met
// a broken connection) ends the program as a lost display does.
void WatchCrashes();

// qt_x11.cpp: the X11 platform. Main thread.
namespace x11 {
// Without a display, or one that refuses the connection, has no such
// screen or does not answer in time: one line, exit status 1. With one, its
// connection stays open until ReleaseDisplayCheck(), called once start-up
// is over, so the server never sees its last client leave.
void RequireDisplay();
void ReleaseDisplayCheck();
// Ends the process (DisplayLost) when the X connection breaks, and (Fail)
// when another client destroys one of the program's windows.
void WatchDisplay(QApplication* app);
// Whether the X server still answers; async-signal-safe.
bool Connected();
// Once the program was connected to a local display: whether its server
// still answers a fresh connection (a server that died may be noticed here
// before the program's own connections show it). Waits at most 2 s for the
// answer; system calls only, so signal handlers may ask too.
bool StillListening();
// Names the program's desktop entry on a window, as KDE's and GNOME's
// task managers look for it (_KDE_NET_WM_DESKTOP_FILE, _GTK_APPLICATION_ID:
// the identity, which this Qt does not set). Nothing off X11.
void NameDesktopEntry(QWidget* window);
// The toolkit's connection is about to close (the toolkit stops).
void ForgetConnection();
// Whether one of Qt's messages says that the X connection broke. Any thread.
bool ReportsLostConnection(const QString& message);
}  // namespace x11

// qt_wayland.cpp: the Wayland platform. Main thread.
namespace wayland {
// Qt's Wayland platform plugin is installed where Qt looks for plugins.
bool PluginAvailable();
// Connects to the compositor that WAYLAND_DISPLAY names (or wayland-0); the
// connection stays open until Disconnect(), for Watch() to follow.
bool Connect();
void Disconnect();
// With no compositor answering: one line (CannotStart), exit status 1.
void RequireDisplay();
// Whether the compositor still answers on the kits' connection (true
// without one); async-signal-safe.
bool Connected();
// Ends the process (DisplayLost) when the compositor hangs up. Needs the
// toolkit's main loop; after Connect().
void Watch();
// Whether the compositor draws its windows' frames (server-side
// decorations, which Qt asks for where they are offered); known once
// connected. Without them Qt draws its own.
bool DecoratesWindows();
// Whether one of Qt's messages says that the Wayland connection broke.
// Any thread.
bool ReportsLostConnection(const QString& message);
}  // namespace wayland

}  // namespace kits::backend
