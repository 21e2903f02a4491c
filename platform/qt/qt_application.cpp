// The application on Qt: the display, the main loop, posting into it, and
// the signals that ask the program to quit.
#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <qguiapplication_platform.h>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <mutex>
#include <vector>
#include <thread>

#include "app/AppDefs.h"
#include "app/Application.h"
#include "kernel/Waits.h"
#include "qt/backend.h"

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
int g_signal_pipe[2] = {-1, -1};
QSocketNotifier* g_signal_notifier = nullptr;

int g_argc = 1;
char* g_argv[] = {program_invocation_name, nullptr};

[[noreturn]] void DisplayLost();

// The kits print nothing of their own; Qt's chatter is dropped too. Qt
// reports a broken X connection here just before it calls exit(), which
// would run the static destructors under the program's running threads:
// end at once instead.
// A fatal error from Qt (it could not start its X11 platform, say) ends the
// program with one line and status 1, as a missing display does, instead of
// an abort and a core dump; the line names the warning that led to it.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    static QString last_warning;
    if (message.contains(QLatin1String("X11 connection broke"))) DisplayLost();
    if (type == QtWarningMsg || type == QtCriticalMsg) last_warning = message;
    if (type != QtFatalMsg) return;
    const QString reason = last_warning.isEmpty() ? message : last_warning;
    std::fprintf(stderr, "%s: cannot start: %s\n", program_invocation_short_name, qPrintable(reason));
    std::fflush(stderr);
    _exit(1);
}

void OnQuitSignal(int) {
    const int saved = errno;
    const char byte = 'q';
    [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

// The handler only writes to a pipe; the main loop reads it and posts
// B_QUIT_REQUESTED, the road File > Quit takes. Installed before the toolkit
// starts, so that an early signal waits in the pipe instead of killing.
void CatchQuitSignals() {
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void WatchQuitSignals() {
    if (g_signal_pipe[0] < 0) return;
    g_signal_notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(g_signal_notifier, &QSocketNotifier::activated, [] {
        char buffer[64];
        while (read(g_signal_pipe[0], buffer, sizeof buffer) > 0) {
        }
        if (be_app != nullptr) be_app->PostMessage(B_QUIT_REQUESTED);
    });
}

// The X server went away: nothing can be shown any more and the threads
// may be stuck in calls to it. End at once, quietly but for one line.
[[noreturn]] void DisplayLost() {
    // Several threads may notice at once; the first one speaks and ends
    // the process, the others wait for that.
    static std::atomic<bool> noticed{false};
    if (noticed.exchange(true))
        for (;;) pause();
    std::fprintf(stderr, "%s: lost the connection to the display\n", program_invocation_short_name);
    std::fflush(stderr);
    _exit(1);
}

int OnXlibIOError(Display*) { DisplayLost(); }

void WatchDisplay() {
    auto* x11 = g_app->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) return;
    XSetIOErrorHandler(OnXlibIOError);
    xcb_connection_t* connection = x11->connection();
    if (connection == nullptr) return;
    // Qt notices a broken connection only when it next reads from it, and
    // may not at all; look a few times a second.
    auto* timer = new QTimer(g_app);
    QObject::connect(timer, &QTimer::timeout, [connection] {
        if (xcb_connection_has_error(connection) != 0) DisplayLost();
    });
    timer->start(200);
}

bool HasUserBus() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat info;
    return stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The display check's own connection. It stays open until the toolkit has
// connected too: a server that resets when its last client leaves (Xorg's
// default, or Xvfb without -noreset) would otherwise reset in the gap
// between the two and refuse the toolkit's connection.
xcb_connection_t* g_check_connection = nullptr;

void RequireDisplay() {
    // Without a display Qt would abort (and dump core); say so plainly.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform != "xcb") return;
    const char* display = std::getenv("DISPLAY");
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    if (connection != nullptr && xcb_connection_has_error(connection) == 0) {
        g_check_connection = connection;
        return;
    }
    if (connection != nullptr) xcb_disconnect(connection);
    if (display == nullptr || *display == '\0')
        std::fprintf(stderr, "%s: cannot open display: DISPLAY is not set\n", program_invocation_short_name);
    else
        std::fprintf(stderr, "%s: cannot open display \"%s\"\n", program_invocation_short_name, display);
    std::exit(1);
}

// The toolkit holds its own connection now.
void ReleaseDisplayCheck() {
    if (g_check_connection == nullptr) return;
    xcb_disconnect(g_check_connection);
    g_check_connection = nullptr;
}

}  // namespace

void StartApplication(BApplication*, const std::string& identity) {
    if (g_started) return;
    g_started = true;
    g_main_thread = std::this_thread::get_id();
    // X11, also under a Wayland session (through XWayland).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    RequireDisplay();
    // With no session bus to talk to, D-Bus would try to start one through
    // the X server ("autolaunch"), and the accessibility bridge waits for
    // that in the main thread at the first pass of the loop, sometimes for
    // ever. Where there is no session bus there is no accessibility bus
    // either: say there is none. (A session bus may also be found without
    // the variable, at $XDG_RUNTIME_DIR/bus; then it stays as it is.)
    if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") && !HasUserBus())
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    CatchQuitSignals();
    qInstallMessageHandler(QuietMessages);
    QCoreApplication::setAttribute(Qt::AA_DontCheckOpenGLContextThreadAffinity);
    // Menu bars stay in their windows (no global menu over D-Bus).
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    QCoreApplication::setApplicationName(QString::fromStdString(identity));
    QGuiApplication::setDesktopFileName(QString::fromStdString(identity));
    g_app = new QApplication(g_argc, g_argv);
    ReleaseDisplayCheck();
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
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    delete g_signal_notifier;
    g_signal_notifier = nullptr;
    delete g_receiver.exchange(nullptr);
    delete g_app;
    g_app = nullptr;
    for (int& fd : g_signal_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    g_started = false;
}

void RunLoop() {
    if (g_app != nullptr) QApplication::exec();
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
    BeforeWait(true);
    done.get_future().wait();
}

}  // namespace kits::backend
