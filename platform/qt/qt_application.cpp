// The application on Qt: the display, the main loop, posting into it, and
// the signals that ask the program to quit.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <qguiapplication_platform.h>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <mutex>
#include <vector>
#include <thread>

#include "app/AppDefs.h"
#include "app/Application.h"
#include "qt/backend.h"
#include "qt/guard.h"
#include "qt/qt_peers.h"

namespace kits::backend {

namespace {

// The hidden receiver in the main thread. Tasks posted from any thread wait
// in a queue of its own under a standard mutex, swapped out and run outside
// the lock; an eventfd watched by the main loop wakes it up. The hand-over
// of a task is thus visible to the thread sanitizer (which cannot see Qt's
// own locks), and the kits' work never runs inside Qt's posted-event pass.
class MainReceiver {
public:
    MainReceiver() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), notifier_(fd_, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { Run(); });
    }
    ~MainReceiver() { close(fd_); }

    void Post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        Wake();
    }

    void WakeForApplication() {
        drain_app_ = true;
        Wake();
    }

    // Runs what is waiting; also called directly before the toolkit stops.
    void Run() {
        eventfd_t ignored;
        eventfd_read(fd_, &ignored);
        wake_pending_ = false;
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
        if (drain_app_.exchange(false) && be_app != nullptr) be_app->DrainQueue();
    }

private:
    void Wake() {
        if (!wake_pending_.exchange(true)) eventfd_write(fd_, 1);
    }

    int fd_;
    QSocketNotifier notifier_;
    std::mutex mutex_;
    std::vector<std::function<void()>> tasks_;
    std::atomic<bool> wake_pending_{false};
    std::atomic<bool> drain_app_{false};
};

QApplication* g_app = nullptr;
std::atomic<MainReceiver*> g_receiver{nullptr};
std::thread::id g_main_thread;
bool g_started = false;
QSocketNotifier* g_signal_notifier = nullptr;

int g_argc = 1;
char* g_argv[] = {program_invocation_name, nullptr};

[[noreturn]] void DisplayLost();
bool Connected();

// The kits print nothing of their own; Qt's chatter is dropped too. Qt
// reports a broken X connection here just before it calls exit(), which
// would run the static destructors under the program's running threads:
// end at once instead.
// A fatal error from Qt (it could not start its platform, say) ends the
// program with one line and status 1, as a missing display does, instead of
// an abort and a core dump. The line is the fatal message itself; only when
// that says no more than that no platform could be started does it name
// the platform's own complaint, the last warning before it.
// A thread Qt could not start (too little memory for its stack) would leave
// the program waiting for it for ever: that ends the program too.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    static QString last_warning;
    if (message.contains(QLatin1String("X11 connection broke"))) DisplayLost();
    if (message.startsWith(QLatin1String("QThread::start: Thread creation error")))
        guard::CannotStart(message.toStdString());
    if (type == QtWarningMsg || type == QtCriticalMsg) last_warning = message;
    if (type != QtFatalMsg) return;
    // Qt gives up on what it could not read from a server that went away.
    if (!Connected()) DisplayLost();
    const bool generic = message.contains(QLatin1String("no Qt platform plugin could be initialized"));
    guard::CannotStart((generic && !last_warning.isEmpty() ? last_warning : message).toStdString());
}

void WatchQuitSignals() {
    const int pipe = guard::QuitSignalPipe();
    if (pipe < 0) return;
    g_signal_notifier = new QSocketNotifier(pipe, QSocketNotifier::Read);
    QObject::connect(g_signal_notifier, &QSocketNotifier::activated, [pipe] {
        char buffer[64];
        while (read(pipe, buffer, sizeof buffer) > 0) {
        }
        if (be_app != nullptr) be_app->PostMessage(B_QUIT_REQUESTED);
    });
}

// The X server went away: nothing can be shown any more and the threads
// may be stuck in calls to it. End at once, quietly but for one line.
[[noreturn]] void DisplayLost() { guard::Fail("lost the connection to the display"); }

int OnXlibIOError(Display*) { DisplayLost(); }

bool HasUserBus() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat info;
    return stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The display check's own connection. It stays open until start-up is
// over: a server that resets when its last client leaves (Xorg's default,
// or Xvfb without -noreset) would otherwise reset in the gap before the
// toolkit has connected and refuse it; and while it is open, a server that
// goes away during start-up is seen on it (Connected()).
xcb_connection_t* g_check_connection = nullptr;
int g_check_fd = -1;

// A server that accepts the connection but never answers it (stopped, or
// hung) would keep the check waiting for ever: it gets this long.
constexpr unsigned kAnswerSeconds = 5;
std::string g_no_answer;  // the line, made before the alarm is set

void OnNoAnswer(int) {
    [[maybe_unused]] ssize_t n = write(guard::ErrorOutput(), g_no_answer.data(), g_no_answer.size());
    _exit(1);
}

std::string DisplayName() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr ? display : "";
}

std::string CannotOpen(const std::string& reason) {
    const std::string display = DisplayName();
    if (display.empty()) return "cannot open display: DISPLAY is not set";
    return "cannot open display \"" + display + "\": " + reason;
}

std::string ConnectionError(int error) {
    switch (error) {
        case XCB_CONN_CLOSED_INVALID_SCREEN: return "the server has no such screen";
        case XCB_CONN_CLOSED_PARSE_ERR: return "not a display name";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "the server lacks an extension";
        default: return "cannot connect to the server";
    }
}

void RequireDisplay() {
    // Without a display Qt would abort (and dump core); say so plainly.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform != "xcb") return;
    if (DisplayName().empty()) guard::CannotStart(CannotOpen(""));
    int screen = 0;
    xcb_connection_t* connection = nullptr;
    std::string said;
    {
        // libxcb writes a refusing server's reason straight to standard
        // error; it is kept aside and becomes the line's reason.
        guard::QuietStart quiet;
        g_no_answer = std::string(program_invocation_short_name) + ": " +
                      CannotOpen("the server does not answer") + "\n";
        struct sigaction action = {}, previous = {};
        action.sa_handler = OnNoAnswer;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, &previous);
        alarm(kAnswerSeconds);
        connection = xcb_connect(nullptr, &screen);
        alarm(0);
        sigaction(SIGALRM, &previous, nullptr);
        said = guard::QuietStart::Take();
    }
    const int error = connection != nullptr ? xcb_connection_has_error(connection) : XCB_CONN_ERROR;
    if (error == 0) {
        // The screen number is the display string's; the server may lack it.
        const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
        if (screen >= 0 && screen < screens) {
            g_check_connection = connection;
            g_check_fd = xcb_get_file_descriptor(connection);
            return;
        }
        xcb_disconnect(connection);
        guard::CannotStart(CannotOpen("the server has no screen " + std::to_string(screen)));
    }
    if (connection != nullptr) xcb_disconnect(connection);
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    guard::CannotStart(CannotOpen(said.empty() ? ConnectionError(error) : said));
}

// Start-up is over: the toolkit's connection is the one that counts.
void ReleaseDisplayCheck() {
    if (g_check_connection == nullptr) return;
    xcb_disconnect(g_check_connection);
    g_check_connection = nullptr;
    g_check_fd = -1;
}

// Whether the display still answers, from a crash handler: only reads of
// state and a poll that does not wait. The server's end of a connection
// closed means it is gone.
xcb_connection_t* g_toolkit_connection = nullptr;

bool PeerOpen(int fd) {
    if (fd < 0) return true;
    pollfd entry = {fd, POLLRDHUP, 0};
    return poll(&entry, 1, 0) <= 0 || (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
}

bool Connected() {
    if (g_toolkit_connection != nullptr && xcb_connection_has_error(g_toolkit_connection) != 0) return false;
    if (g_toolkit_connection != nullptr && !PeerOpen(xcb_get_file_descriptor(g_toolkit_connection))) return false;
    return PeerOpen(g_check_fd);
}

// The scale factor of each screen must be a number windows can be drawn
// at: neither a window's menu text shrunk below a pixel nor its size grown
// past what X can make (32767 pixels).
constexpr qreal kMinScale = 1.0 / 64;
constexpr qreal kMaxScale = 64;

void RequireUsableScale() {
    for (QScreen* screen : QGuiApplication::screens()) {
        const qreal ratio = screen->devicePixelRatio();
        if (std::isfinite(ratio) && ratio >= kMinScale && ratio <= kMaxScale) continue;
        char text[64];
        std::snprintf(text, sizeof text, "%g", double(ratio));
        guard::CannotStart(std::string("the scale factor ") + text + " is out of range");
    }
}

// Windows destroyed by another client: the program would live on with no
// window. Qt destroys its own windows only after they have left the widget
// they belong to, so a live window peer that still has the destroyed id
// was destroyed from outside.
class DestroyWatch : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
        const auto* destroyed = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
        auto* peer = dynamic_cast<WindowPeer*>(QWidget::find(WId(destroyed->window)));
        if (peer != nullptr && peer->internalWinId() == WId(destroyed->window))
            guard::Fail("the window was destroyed by another program");
        return false;
    }
};

void WatchDisplay() {
    auto* x11 = g_app->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) return;
    XSetIOErrorHandler(OnXlibIOError);
    xcb_connection_t* connection = x11->connection();
    if (connection == nullptr) return;
    g_toolkit_connection = connection;
    static DestroyWatch destroy_watch;
    g_app->installNativeEventFilter(&destroy_watch);
    // Qt notices a broken connection only when it next reads from it, and
    // may not at all; look a few times a second.
    auto* timer = new QTimer(g_app);
    QObject::connect(timer, &QTimer::timeout, [connection] {
        if (xcb_connection_has_error(connection) != 0) DisplayLost();
    });
    timer->start(200);
}

}  // namespace

// Platforms that show no desktop window (offscreen, minimal, vnc, eglfs and
// the like) would leave the program drawing for no one, for ever: only X11
// and Wayland will do for a window. (An application without windows may
// run anywhere.)
void RequireVisiblePlatform() {
    const QString name = QGuiApplication::platformName();
    if (name == QLatin1String("xcb") || name.startsWith(QLatin1String("wayland"))) return;
    guard::CannotStart("the \"" + name.toStdString() + "\" platform shows no windows");
}

void StartApplication(BApplication*, const std::string& identity) {
    if (g_started) return;
    g_started = true;
    g_main_thread = std::this_thread::get_id();
    guard::EarlyStart();
    guard::RequireDescriptors();
    // X11, also under a Wayland session (through XWayland).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    RequireDisplay();
    guard::WatchCrashes(Connected);
    // With no session bus to talk to, D-Bus would try to start one through
    // the X server ("autolaunch"), and the accessibility bridge waits for
    // that in the main thread at the first pass of the loop, sometimes for
    // ever. Where there is no session bus there is no accessibility bus
    // either: say there is none. (A session bus may also be found without
    // the variable, at $XDG_RUNTIME_DIR/bus; then it stays as it is.)
    if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") && !HasUserBus())
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    qInstallMessageHandler(QuietMessages);
    QCoreApplication::setAttribute(Qt::AA_DontCheckOpenGLContextThreadAffinity);
    // Menu bars stay in their windows (no global menu over D-Bus).
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    QCoreApplication::setApplicationName(QString::fromStdString(identity));
    QGuiApplication::setDesktopFileName(QString::fromStdString(identity));
    {
        guard::QuietStart quiet;
        g_app = new QApplication(g_argc, g_argv);
    }
    RequireUsableScale();
    g_app->setQuitOnLastWindowClosed(false);
    g_receiver = new MainReceiver;
    WatchQuitSignals();
    WatchDisplay();
}

void StopApplication() {
    if (g_app == nullptr) return;
    if (MainReceiver* receiver = g_receiver.load()) receiver->Run();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The quit signals stay caught: a second one while this ends changes
    // nothing (their pipe lives until the process ends).
    delete g_signal_notifier;
    g_signal_notifier = nullptr;
    delete g_receiver.exchange(nullptr);
    g_toolkit_connection = nullptr;
    delete g_app;
    g_app = nullptr;
    ReleaseDisplayCheck();
    g_started = false;
}

void RunLoop() {
    if (g_app == nullptr) return;
    // Start-up is over once the loop runs.
    Post([] { ReleaseDisplayCheck(); });
    QApplication::exec();
}

void QuitLoop() {
    Post([] { QCoreApplication::exit(0); });
}

void WakeApplication() {
    if (MainReceiver* receiver = g_receiver.load()) receiver->WakeForApplication();
}

bool InMainThread() { return !g_started || std::this_thread::get_id() == g_main_thread; }

void Post(std::function<void()> task) {
    MainReceiver* receiver = g_receiver.load();
    if (receiver != nullptr) receiver->Post(std::move(task));
}

void Call(const std::function<void()>& task) {
    if (InMainThread() || g_receiver.load() == nullptr) {
        task();
        return;
    }
    std::promise<void> done;
    Post([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace kits::backend
