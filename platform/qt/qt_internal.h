// What the application-wide backend files share. Internal to platform/qt/.
//
// qt_application.cpp starts and stops the toolkit and calls the others in
// order; each of these has one job and one file.
#pragma once

#include <string>

class BApplication;
class QString;

namespace kits::backend {

// qt_loop.cpp: the task queue the main loop runs. Main thread.
void StartTaskQueue(BApplication* app);
void RunPendingTasks();
void StopTaskQueue();
// Whether the main loop runs now (and so runs what is posted). Any thread.
bool LoopRunning();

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
// The display is gone: events::DisplayLost, whose kits say so and end.
[[noreturn]] void DisplayLost();
// Whether the display (X server or compositor) is still there, as the
// chosen display system tells (DisplaySystem::StillThere, qt_state.h).
// System calls only: signal handlers may ask.
bool DisplayStillThere();
// "<program>: <text>".
[[noreturn]] void Fail(const std::string& text);
// The program's standard error, also while a QuietStart lives.
int ErrorOutput();
// While one lives, what libraries write to standard error is kept aside:
// during start-up held until ReleaseHeldText(), dropped if the program
// cannot start, so that a failure to start is its one line alone; after
// it, said when the QuietStart ends. Main thread.
class QuietStart {
public:
    QuietStart();
    ~QuietStart();
    QuietStart(const QuietStart&) = delete;
    QuietStart& operator=(const QuietStart&) = delete;
    // What was written while the innermost one lived, which is then not
    // said afterwards.
    static std::string Take();

private:
    long saved_take_from_;
};
// The start is over (the loop's first pass: the program's threads exist):
// what the libraries said during it is said now, and later QuietStarts say
// theirs as they end. Main thread.
void ReleaseHeldText();

// qt_startup.cpp: the checks of a start, each ending the program with its
// one line (CannotStart) when it fails. Main thread.
// Too few file descriptors free, and no way to raise the limit.
void RequireDescriptors();
// A stack or data size limit below what the start needs.
void RequireStack();
void RequireData();
// Where Mesa's shader cache cannot be written (its file system read-only or
// full, its folder not the user's), Mesa is told to keep none, unless the
// user said otherwise.
void AvoidUnwritableShaderCache();
// A Qt platform that shows no desktop windows, checked for the first window.
void RequireVisiblePlatform();
// A screen's scale factor that no window can be drawn at.
void RequireUsableScale();

// qt_crash.cpp: from here on a fatal signal in any thread leaves one line
// ("<program>: crashed: SIGSEGV in thread <name>, in <library>") and ends
// the process by that signal; one that comes from a lost display (a
// library that met a broken connection) ends it as a lost display does.
// A handler that was there before (a sanitizer's) keeps its own report.
void WatchCrashes();

// qt_watchdog.cpp: a thread of its own that ends the process with one line
// when the start or a quit is held past its bound (see there). Any thread
// unless said; none of these waits.
enum class DisplayKind { kNone, kX11, kWayland };
// What a display said to a question of the watchdog's own on a fresh
// connection: an answer (a refusal too), nothing within the wait, no
// server there, or no way to ask (a display that is not local).
enum class Answer { kAnswers, kSilent, kGone, kUnknown };
// Main thread, first thing of StartApplication: the start begins, with the
// main thread's own step, which ends at the loop's first pass
// (MainStartPassed).
void StartWatchdog();
// The display the start waits on from now on, and the one a held quit names.
void WatchStartOn(DisplayKind kind);
void MainStartPassed();
// The start is over once the main thread's step has ended, a window has
// been shown and a first frame swapped.
void WindowShown();
// Main thread: a window has been shown; the program's icon is set on every
// window, the first time (qt_application.cpp).
void ShowApplicationIcon();
void FrameSwapped();
// A step of the start that may wait on the display; false once the start is
// over (then EndStartStep must not be called).
bool BeginStartStep();
void EndStartStep();
class StartStep {
public:
    StartStep();
    ~StartStep();
    StartStep(const StartStep&) = delete;
    StartStep& operator=(const StartStep&) = delete;

private:
    bool counted_;
};
// A thread came back from the GL driver.
void DriverReturned();
// A quit signal came (async-signal-safe), and the main loop took it.
void QuitSignalled();
void QuitSignalHeard();
// The toolkit has stopped: nothing is watched any more (until the next
// StartWatchdog).
void StopWatching();
// While one lives (an alert is open) a held quit does not count.
class UserWait {
public:
    UserWait();
    ~UserWait();
    UserWait(const UserWait&) = delete;
    UserWait& operator=(const UserWait&) = delete;
};
// qt_messages.cpp: true for the first thread to say the process's last
// words (Fail and the watchdog); any other must end without a word.
bool ClaimLastWords();

// qt_x11.cpp and qt_wayland.cpp: the two display systems, each reached
// through its table (DisplaySystem, qt_state.h), but for these.
namespace x11 {
// Where Qt's warning says that it could not connect, the reason the server
// gave, from what libxcb said (`said`): the line's reason, or empty. Only
// Qt's X11 platform says so, whichever platform it was asked for first.
// Any thread.
std::string RefusalReason(const QString& warning, const std::string& said);
}  // namespace x11

namespace wayland {
// For the choice of the platform, before the display system is chosen. Main
// thread.
// Qt's Wayland platform plugin is installed where Qt looks for plugins.
bool PluginAvailable();
// Connects to the compositor that WAYLAND_DISPLAY names (or wayland-0); the
// connection stays open for the Wayland system's watch, until the toolkit
// stops (or the system is not the one chosen).
bool Connect();
}  // namespace wayland

}  // namespace kits::backend
