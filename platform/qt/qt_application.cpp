// The backend on Qt 6: the kits' windows, views, menus, GL views and alerts
// as Qt widgets, windows, OpenGL contexts and message boxes, on X11 or
// natively on Wayland.
//
// What it implements: every function of backend.h but those the kits keep
// (InMainThread, AssertMainThread, Call), and every event of events.h:
// start and stop (here), the main loop and its task queue (qt_loop.cpp),
// the quit signals (qt_signals.cpp, over process/'s pipe), windows, views
// and menus (qt_window.cpp), GL views with their pacing (qt_glview.cpp),
// alerts (qt_alert.cpp), Qt's messages (qt_messages.cpp), the start checks
// that ask Qt (qt_startup.cpp), and the display systems X11 (qt_x11.cpp,
// qt_x11_windows.cpp) and Wayland (qt_wayland.cpp). What needs no toolkit
// is the process's (process/): the crash line, the watchdog (the bounds of
// the start and of a quit), the last words, the other start checks, the
// displays' start checks and probes.
//
// What it lacks: a display system other than X11 and Wayland (another Qt
// platform is refused at the first window: RequireVisiblePlatform); on
// Wayland, the size of all screens together that holds a window's size
// (ScreensSize is empty there); a global menu bar (menus stay in their
// windows).
//
// This file starts the toolkit and stops it, in order.
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QSize>

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "backend/backend.h"
#include "process/display.h"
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
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && wayland::PluginAvailable() &&
                         process::wayland::Connect();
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
// Qt resources under :/application/icon/ (one PNG a size), decoded.
QList<QImage> IconPictures() {
    const QDir folder(QStringLiteral(":/application/icon"));
    QList<QImage> pictures;
    for (const QString& name : folder.entryList(QDir::Files)) {
        QImage picture(folder.filePath(name));
        if (!picture.isNull()) pictures.append(picture);
    }
    return pictures;
}

}  // namespace

// What the first show waits for, made ahead on a thread of its own
// ("startHelper") while the main thread goes on to make the windows and
// their GL contexts. Qt builds its font database (fontconfig's list of
// every installed font) the first time a widget needs a font: in the way of
// the first window's show, tens of milliseconds with a large collection of
// fonts. QFontDatabase is thread-safe; the main thread's first use waits
// for the build under Qt's own lock. Then the icon's pictures are decoded,
// for the window to carry once it is shown.
//
// The thread is detached, so that a start that fails meanwhile (one line,
// _exit) leaves no thread behind to join; the record it reports to outlives
// it, for the life of the process, and the toolkit stops only once the
// thread is done with it.
struct StartHelper {
    std::mutex mutex;
    std::condition_variable finished;
    bool running = false;
    QList<QImage> icon;  // the thread's, until it is no longer running
    bool icon_set = true;
};

namespace {

StartHelper& Helper() {
    static StartHelper helper;
    return helper;
}

void WaitForStartHelper() {
    StartHelper& helper = Helper();
    std::unique_lock lock(helper.mutex);
    helper.finished.wait(lock, [&] { return !helper.running; });
}

void StartHelperThread() {
    StartHelper& helper = Helper();
    {
        std::lock_guard lock(helper.mutex);
        helper.running = true;
        helper.icon_set = false;
        helper.icon.clear();
    }
    const auto work = [&helper] {
        // Only the database, which is thread-safe: a QFont is not, and the
        // application's font shares its data with every copy of it.
        QFontDatabase::families();
        QList<QImage> icon = IconPictures();
        {
            std::lock_guard lock(helper.mutex);
            helper.icon = std::move(icon);
            helper.running = false;
        }
        helper.finished.notify_all();
    };
    try {
        std::thread([work] {
            pthread_setname_np(pthread_self(), "startHelper");
            work();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the main thread does it now.
        work();
    }
}

}  // namespace

// Every window of the program shows its icon (on X11 as _NET_WM_ICON, in
// task bars and window switchers); a program without one keeps Qt's
// default. Set once the first window has been shown, out of the way of its
// map: a window manager takes the icon whenever it comes.
void ShowApplicationIcon() {
    StartHelper& helper = Helper();
    WaitForStartHelper();
    if (helper.icon_set) return;
    helper.icon_set = true;
    QIcon icon;
    for (const QImage& picture : helper.icon) icon.addPixmap(QPixmap::fromImage(picture));
    helper.icon.clear();
    if (!icon.availableSizes().isEmpty()) QGuiApplication::setWindowIcon(icon);
}

State& Backend() { return g_state; }

namespace {

// The display system from now on (none: nullptr), which the process's
// services ask whether its display is still there.
void Choose(const DisplaySystem* display) {
    g_state.display = display;
    process::ShowOn(display != nullptr ? *display->probes : process::kNoDisplay);
}

}  // namespace

const DisplaySystem& ChosenDisplay() {
    const DisplaySystem* display = g_state.display.load();
    return display != nullptr ? *display : kNoDisplaySystem;
}

// No display system: nothing to check, watch or ask.
const DisplaySystem kNoDisplaySystem = {
    .probes = &process::kNoDisplay,
    .RequireDisplay = [] {},
    .EndCheck = [] {},
    .Watch = [](QApplication*) {},
    .Unwatch = [] {},
    .ReportsLostConnection = [](const QString&) { return false; },
    .NameWindow = [](QWidget*) {},
    .ScreensSize = [](const QWidget*) { return QSize(); },
    .ToolkitDrawsFrames = [] { return false; },
    .paced_swaps = false,
    .surfaces_have_alpha = false,
};

namespace {

// The process's part of a start, before any display: the process made safe
// (as the pre-initialiser did, for a program that has none), the watchdog
// started, the checks that need no display.
void PrepareStart() {
    PrepareProcess();
    process::WatchCrashes();
    // From here until a window is shown and drawn, a display that stops
    // answering ends the start (process/watchdog.cpp).
    process::StartWatchdog();
    process::RequireDescriptors();
    process::RequireStack();
    process::RequireData();
    process::AvoidUnwritableShaderCache();
}

// The display system, chosen once: that of the platform Qt is asked for,
// whose display is checked before Qt starts.
void ChooseDisplay() {
    ChoosePlatform();
    Choose(&SystemOfPlatform(qgetenv("QT_QPA_PLATFORM")));
    process::WatchStartOn(*ChosenDisplay().probes);
    ChosenDisplay().RequireDisplay();
}

// Qt's application, named with the program's identity.
void StartToolkit(const std::string& identity) {
    State& state = g_state;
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
        process::QuietStart quiet;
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
        Choose(&running);
    }
}

// What the loop needs, and what its first pass ends.
void StartLoop(BApplication* app) {
    State& state = g_state;
    RequireUsableScale();
    StartHelperThread();
    state.qt->setQuitOnLastWindowClosed(false);
    StartTaskQueue(app);
    // Start-up is over at the loop's first pass, once the program's threads
    // exist; the check's connection and the libraries' held text stay until
    // then.
    Post([] { ChosenDisplay().EndCheck(); });
    Post([] { process::ReleaseHeldText(); });
    Post([] { process::MainStartPassed(); });
    WatchQuitSignals(app);
    ChosenDisplay().Watch(state.qt);
}

}  // namespace

// Sets the state up, in the order of State's members (qt_state.h);
// StopApplication undoes it in the reverse order.
void StartApplication(BApplication* app, const std::string& identity) {
    if (g_state.started) return;
    g_state.started = true;
    PrepareStart();
    ChooseDisplay();
    StartToolkit(identity);
    StartLoop(app);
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
    WaitForStartHelper();
    Helper().icon.clear();
    delete state.qt;
    state.qt = nullptr;
    ChosenDisplay().EndCheck();
    Choose(nullptr);
    process::ReleaseHeldText();
    process::StopWatching();
    state.started = false;
}

// The bounds of a quit are the watchdog's (process/watchdog.cpp).
void QuitBegins() { process::HoldQuit(); }
void QuitOver() { process::ReleaseQuit(); }

}  // namespace kits::backend
