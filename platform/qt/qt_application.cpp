// The application on Qt: starting the toolkit and stopping it, in order.
// The loop and its task queue, the quit signals, Qt's messages and each
// windowing system (qt_x11.cpp, qt_wayland.cpp) have a file of their own
// (see qt_internal.h).
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QSize>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "backend/backend.h"
#include "qt/qt_internal.h"
#include "qt/qt_state.h"

namespace kits::backend {

namespace {

// The backend's state (qt_state.h), constant-initialised: a signal handler
// may find it before any initialiser of the program has run, and finds it
// empty until StartApplication.
constinit State g_state;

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

// The display system of a Qt platform: "xcb" is X11's, "wayland" and its
// variants ("wayland-egl") Wayland's; any other has none.
const DisplaySystem& SystemOfPlatform(const QByteArray& platform) {
    if (platform == "xcb") return x11::kSystem;
    if (platform.startsWith("wayland")) return wayland::kSystem;
    return kNoDisplaySystem;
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

const DisplaySystem& ChosenDisplay() {
    const DisplaySystem* display = g_state.display.load();
    return display != nullptr ? *display : kNoDisplaySystem;
}

// No display system: nothing to check, watch or ask.
const DisplaySystem kNoDisplaySystem = {
    .kind = DisplayKind::kNone,
    .RequireDisplay = [] {},
    .EndCheck = [] {},
    .Watch = [](QApplication*) {},
    .Unwatch = [] {},
    .StillThere = [] { return true; },
    .Probe = [](int) { return Answer::kUnknown; },
    .ReportsLostConnection = [](const QString&) { return false; },
    .NameWindow = [](QWidget*) {},
    .ScreensSize = [](const QWidget*) { return QSize(); },
    .ToolkitDrawsFrames = [] { return false; },
    .paced_swaps = false,
    .surfaces_have_alpha = false,
};

const DisplaySystem& DisplaySystemFor(DisplayKind kind) {
    switch (kind) {
        case DisplayKind::kX11: return x11::kSystem;
        case DisplayKind::kWayland: return wayland::kSystem;
        case DisplayKind::kNone: break;
    }
    return kNoDisplaySystem;
}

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
    // The display system, chosen once: that of the platform Qt is asked
    // for, whose display is checked before Qt starts.
    state.display = &SystemOfPlatform(qgetenv("QT_QPA_PLATFORM"));
    WatchStartOn(ChosenDisplay().kind);
    ChosenDisplay().RequireDisplay();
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
    // Qt runs the platform it was asked for, unless the user named one the
    // kits do not check ("XCB", "xcb:…") or a list that Qt fell through
    // ("wayland;xcb"): only then is the choice taken back, for the system
    // of the platform Qt runs, and the one checked lets go of what it
    // connected.
    const DisplaySystem& running = SystemOfPlatform(QGuiApplication::platformName().toUtf8());
    if (&running != &ChosenDisplay()) {
        ChosenDisplay().Unwatch();
        ChosenDisplay().EndCheck();
        state.display = &running;
    }
    RequireUsableScale();
    SetApplicationIcon();
    state.qt->setQuitOnLastWindowClosed(false);
    StartTaskQueue(app);
    // Start-up is over at the loop's first pass, once the program's threads
    // exist; the check's connection and the libraries' held text stay until
    // then.
    Post([] { ChosenDisplay().EndCheck(); });
    Post([] { ReleaseHeldText(); });
    Post([] { MainStartPassed(); });
    WatchQuitSignals(app);
    ChosenDisplay().Watch(state.qt);
}

void StopApplication() {
    KITS_ASSERT_MAIN_THREAD();
    State& state = g_state;
    if (state.qt == nullptr) return;
    // What the loop left is done first.
    RunPendingTasks();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ChosenDisplay().Unwatch();
    // The quit signals stay caught: a second one while this ends changes
    // nothing.
    StopQuitSignals();
    StopTaskQueue();
    delete state.qt;
    state.qt = nullptr;
    ChosenDisplay().EndCheck();
    state.display = nullptr;
    ReleaseHeldText();
    StopWatching();
    state.started = false;
}

}  // namespace kits::backend
