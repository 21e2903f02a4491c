// The application on Qt: starting the toolkit and stopping it, in order.
// The loop and its task queue, the quit signals, Qt's messages and each
// windowing system (qt_x11.cpp, qt_wayland.cpp) have a file of their own
// (see qt_internal.h).
#include <QApplication>
#include <QDir>
#include <QIcon>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "app/Application.h"
#include "backend/backend.h"
#include "qt/qt_internal.h"
#include "qt/qt_state.h"

namespace kits::backend {

namespace {

// The backend's state (qt_state.h): zero until StartApplication, as a
// signal handler may find it before.
State g_state;

bool HasUserBus() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat info;
    return stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// With no session bus to talk to, D-Bus would try to start one through the
// X server ("autolaunch"), and the accessibility bridge waits for that in
// the main thread at the first pass of the loop, sometimes for ever. Where
// there is no session bus there is no accessibility bus either: say there
// is none. (A session bus may also be found without the variable, at
// $XDG_RUNTIME_DIR/bus; then it stays as it is.)
void AvoidBusAutolaunch() {
    if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") && !HasUserBus())
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

// Where the program shows itself. A Wayland session's compositor natively
// where Qt can (its Wayland plugin is installed) and the compositor answers;
// otherwise the X server, also under a Wayland session (through XWayland).
// A platform the user names in QT_QPA_PLATFORM wins.
void ChoosePlatform() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
    const bool wayland =
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && wayland::PluginAvailable() && wayland::Connect();
    qputenv("QT_QPA_PLATFORM", wayland ? "wayland" : "xcb");
}

// The program's icon, where it carries one: the pictures compiled into it as
// Qt resources under :/application/icon/ (one PNG a size). Every window of
// the program then shows it (on X11 as _NET_WM_ICON, in task bars and
// window switchers); a program without them keeps Qt's default.
void SetApplicationIcon() {
    const QDir pictures(QStringLiteral(":/application/icon"));
    QIcon icon;
    for (const QString& name : pictures.entryList(QDir::Files)) icon.addFile(pictures.filePath(name));
    if (!icon.availableSizes().isEmpty()) QGuiApplication::setWindowIcon(icon);
}

}  // namespace

State& Backend() { return g_state; }

// Sets the state up, in the order of State's members (qt_state.h);
// StopApplication undoes it in the reverse order.
void StartApplication(BApplication* app, const std::string& identity) {
    State& state = g_state;
    if (state.started) return;
    state.started = true;
    PrepareProcess();
    WatchCrashes();
    // From here until a window is shown and drawn, a display that stops
    // answering ends the start (qt_watchdog.cpp).
    StartWatchdog();
    RequireDescriptors();
    RequireStack();
    RequireData();
    AvoidUnwritableShaderCache();
    ChoosePlatform();
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool x11 = platform == "xcb";
    const bool wayland = platform.startsWith("wayland");
    WatchStartOn(x11 ? DisplayKind::kX11 : wayland ? DisplayKind::kWayland : DisplayKind::kNone);
    if (x11) x11::RequireDisplay();
    if (wayland) wayland::RequireDisplay();
    AvoidBusAutolaunch();
    InstallMessageHandler();
    QCoreApplication::setAttribute(Qt::AA_DontCheckOpenGLContextThreadAffinity);
    // Menu bars stay in their windows (no global menu over D-Bus).
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    QCoreApplication::setApplicationName(QString::fromStdString(identity));
    QGuiApplication::setDesktopFileName(QString::fromStdString(identity));
    state.argc = 1;
    state.argv[0] = program_invocation_name;
    {
        QuietStart quiet;
        state.qt = new QApplication(state.argc, state.argv);
    }
    RequireUsableScale();
    SetApplicationIcon();
    state.qt->setQuitOnLastWindowClosed(false);
    StartTaskQueue(app);
    // Start-up is over at the loop's first pass, once the program's threads
    // exist; the check's connection and the libraries' held text stay until
    // then.
    if (x11) Post([] { x11::ReleaseDisplayCheck(); });
    Post([] { ReleaseHeldText(); });
    Post([] { MainStartPassed(); });
    WatchQuitSignals(app);
    x11::WatchDisplay(state.qt);
    wayland::Watch();
}

void StopApplication() {
    KITS_ASSERT_MAIN_THREAD();
    State& state = g_state;
    if (state.qt == nullptr) return;
    RunPendingTasks();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The quit signals stay caught: a second one while this ends changes
    // nothing.
    StopQuitSignals();
    StopTaskQueue();
    x11::ForgetConnection();
    wayland::Disconnect();
    delete state.qt;
    state.qt = nullptr;
    x11::ReleaseDisplayCheck();
    ReleaseHeldText();
    StopWatching();
    state.started = false;
}

}  // namespace kits::backend
