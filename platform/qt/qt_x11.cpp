// The X11 platform: the start check for a display, the watch on the
// connection while the program runs, and on its windows.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/backend.h"
#include "backend/events.h"
#include "qt/qt_internal.h"
#include "qt/qt_peers.h"
#include "qt/qt_state.h"

namespace kits::backend::x11 {

namespace {

int OnXlibIOError(Display*) { DisplayLost(); }

// A local server's sockets (the abstract one, the server's own, then the
// file), worked out once the check has connected, so that StillListening
// needs nothing but system calls and may run in a signal handler.
struct LocalSocket {
    sockaddr_un address;
    socklen_t length;
};

// What the X11 system keeps, from its check at start until the toolkit has
// stopped. The main thread's but for what is marked: the connections' ends
// and the server's sockets are read by signal handlers (StillThere, from
// the crash handler and the program's last words) and by the watchdog's
// thread (Probe), so they are atomics, or written once before the count
// that says they are there.
struct X11State {
    // The display check's own connection. It stays open until start-up is
    // over: a server that resets when its last client leaves (Xorg's
    // default, or Xvfb without -noreset) would otherwise reset in the gap
    // before the toolkit has connected and refuse it; and while it is open,
    // a server that goes away during start-up is seen on it (Connected()).
    xcb_connection_t* check_connection = nullptr;
    // Its descriptor, and the toolkit's connection while it runs: signal
    // handlers look at both.
    std::atomic<int> check_fd{-1};
    std::atomic<xcb_connection_t*> toolkit{nullptr};
    // The local server's sockets, for the watchdog and signal handlers.
    LocalSocket local_sockets[2] = {};
    std::atomic<int> local_socket_count{0};
    // The watch on the program's windows, and the fence before the GL
    // integration, while the toolkit runs.
    QAbstractNativeEventFilter* window_watch = nullptr;
    QAbstractNativeEventFilter* event_fence = nullptr;
};
constinit X11State g_x11;

std::string DisplayName() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr ? display : "";
}

std::string CannotOpen(const std::string& reason) {
    const std::string display = DisplayName();
    // On X11 for want of a Wayland compositor that answers: say that too.
    const char* compositor = std::getenv("WAYLAND_DISPLAY");
    if (display.empty() && compositor != nullptr && *compositor != '\0')
        return std::string("cannot open display: no Wayland compositor answers at \"") + compositor +
               "\" and DISPLAY is not set";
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

// Whether a device reads as empty (as /dev/null does), without waiting.
bool EndsAtOnce(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char byte;
    const ssize_t n = read(fd, &byte, 1);
    close(fd);
    return n == 0;
}

// The authority file libxcb would read (XAUTHORITY, else ~/.Xauthority)
// must be one it can read to its end: a device or a pipe there
// (/dev/zero, a FIFO) would keep it reading or waiting until the answer's
// time is up, and the line would blame the server. One that does not exist
// or cannot be opened is no authority at all, which the server may accept.
void RequireReadableAuthority() {
    std::string path;
    if (const char* file = std::getenv("XAUTHORITY"); file != nullptr && *file != '\0') {
        path = file;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        path = std::string(home) + "/.Xauthority";
    } else {
        return;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return;
    } else if (S_ISCHR(info.st_mode) && EndsAtOnce(path)) {
        return;  // /dev/null: no authority
    } else if (!S_ISREG(info.st_mode)) {
        CannotStart(CannotOpen("cannot read the authority file \"" + path + "\": not a regular file"));
    } else {
        // One that cannot be opened is no authority to libxcb either; a
        // server that wants one says so.
        return;
    }
}

// Whether the other end of a connection is still open, without waiting.
bool PeerOpen(int fd) {
    if (fd < 0) return true;
    pollfd entry = {fd, POLLRDHUP, 0};
    return poll(&entry, 1, 0) <= 0 || (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
}

// What the server at the other end of a fresh connection does with the X
// connection request (little-endian, protocol 11.0, no authorisation):
// any answer, a refusal included (kAnswers); nothing within the wait
// (kSilent); the connection closed unanswered (kGone); kUnknown when the
// request cannot be sent for another reason.
Answer AskConnection(int fd, int wait_ms) {
    static const unsigned char request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ssize_t n;
    do n = send(fd, request, sizeof request, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EPIPE || errno == ECONNRESET ? Answer::kGone : Answer::kUnknown;
    pollfd entry = {fd, POLLIN, 0};
    int ready;
    do ready = poll(&entry, 1, wait_ms);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return Answer::kUnknown;
    if (ready == 0) return Answer::kSilent;
    unsigned char answer;
    do n = recv(fd, &answer, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) return Answer::kAnswers;
    return n == 0 || errno == ECONNRESET ? Answer::kGone : Answer::kUnknown;
}

// A fresh connection to the first of the local server's sockets that takes
// it, asked the connection request; kGone when none takes it, kUnknown for
// a display that is not local.
Answer AskLocalServer(int wait_ms) {
    const int count = g_x11.local_socket_count.load();
    for (int i = 0; i < count; ++i) {
        const LocalSocket& local = g_x11.local_sockets[i];
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Answer::kUnknown;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&local.address), local.length) != 0) {
            close(fd);
            continue;
        }
        const Answer answer = AskConnection(fd, wait_ms);
        close(fd);
        return answer;
    }
    return count == 0 ? Answer::kUnknown : Answer::kGone;
}

// A local display, ":N" or "unix:N" with an optional screen, has its
// server's sockets here; other displays (over TCP) have none.
void FindLocalSockets() {
    // Once only: the watchdog may be reading them.
    if (g_x11.local_socket_count.load() != 0) return;
    const std::string display = DisplayName();
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos) return;
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix") return;
    char* end = nullptr;
    const long number = std::strtol(display.c_str() + colon + 1, &end, 10);
    if (end == display.c_str() + colon + 1 || number < 0) return;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    int count = 0;
    for (const bool abstract : {true, false}) {
        LocalSocket& local = g_x11.local_sockets[count];
        local.address = {};
        local.address.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;
        if (path.size() + offset >= sizeof local.address.sun_path) return;
        path.copy(local.address.sun_path + offset, path.size());
        local.length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
        ++count;
    }
    g_x11.local_socket_count = count;
}

// Windows destroyed by another client: the program would live on with no
// window. Qt destroys its own windows only after they have left the widget
// they belong to, so a live window peer that still has the destroyed id
// was destroyed from outside. And what the window manager says of a
// window's being seen, where it keeps the window mapped and Qt calls it
// exposed: iconified (WM_STATE Iconic; mutter), or on a virtual desktop
// other than the current one (_NET_WM_DESKTOP against the root's
// _NET_CURRENT_DESKTOP; KWin). A window manager that sets neither says
// nothing, and the window counts as seen.
class WindowWatch : public QAbstractNativeEventFilter {
public:
    // The toolkit's connection of the application now running: a program
    // may make one application after another.
    void Watch(xcb_connection_t* connection) {
        connection_ = connection;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        for (xcb_atom_t& atom : atoms_) atom = XCB_ATOM_NONE;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
            case XCB_DESTROY_NOTIFY: {
                const auto* destroyed = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
                if (PeerOf(destroyed->window) != nullptr) events::DisplayLost(events::Loss::kWindowDestroyed);
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto* changed = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (changed->window == root_ && changed->atom == Atom(kCurrentDesktop)) {
                    for (QWidget* widget : QApplication::topLevelWidgets())
                        if (auto* peer = dynamic_cast<WindowPeer*>(widget)) Look(peer);
                } else if (changed->atom == Atom(kWmState) || changed->atom == Atom(kWmDesktop)) {
                    if (WindowPeer* peer = PeerOf(changed->window)) Look(peer);
                }
                break;
            }
            default:
                break;
        }
        return false;
    }

private:
    enum { kWmState, kWmDesktop, kCurrentDesktop, kAtoms };

    static WindowPeer* PeerOf(xcb_window_t window) {
        auto* peer = dynamic_cast<WindowPeer*>(QWidget::find(WId(window)));
        return peer != nullptr && peer->internalWinId() == WId(window) ? peer : nullptr;
    }

    xcb_atom_t Atom(int which) {
        static const char* const names[kAtoms] = {"WM_STATE", "_NET_WM_DESKTOP", "_NET_CURRENT_DESKTOP"};
        if (atoms_[which] == XCB_ATOM_NONE) {
            const char* name = names[which];
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
                connection_, xcb_intern_atom(connection_, 0, uint16_t(strlen(name)), name), nullptr);
            if (reply != nullptr) atoms_[which] = reply->atom;
            free(reply);
        }
        return atoms_[which];
    }

    // The first 32-bit word of a property, if it has one.
    bool Word(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t& word) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, property, type, 0, 1), nullptr);
        const bool found = reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 4;
        if (found) word = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
        free(reply);
        return found;
    }

    void Look(WindowPeer* peer) {
        const auto window = xcb_window_t(peer->internalWinId());
        uint32_t state = 0, desktop = 0, current = 0;
        // WM_STATE's first word: 3 is IconicState (ICCCM 4.1.3.1).
        peer->iconic = Word(window, Atom(kWmState), Atom(kWmState), state) && state == 3;
        // 0xFFFFFFFF: on every desktop (EWMH).
        peer->elsewhere = Word(window, Atom(kWmDesktop), XCB_ATOM_CARDINAL, desktop) &&
                          Word(root_, Atom(kCurrentDesktop), XCB_ATOM_CARDINAL, current) &&
                          desktop != 0xFFFFFFFFu && desktop != current;
        peer->UpdateShown();
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_atom_t atoms_[kAtoms] = {};
};

// Events that nothing in the process acts on are kept from the toolkit's GL
// integration. Qt's X11 plugin hands every event it does not handle itself
// to its GLX integration, which has Xlib turn the event into Xlib's form
// on the Display that GLX shares (so that a GL library's own converters
// see their events). Xlib works out each converted event's full sequence
// number from the last reply it read, and Qt does this in the main thread
// holding only XLockDisplay, which a thread waiting for a reply of its own
// passes over when its reply comes (Xlib's rule since its port to XCB).
// The drawing thread waits for two replies a frame on that Display (the
// GL driver's XGetGeometry and XSync), so now and then the number moves
// under the conversion: Xlib then writes "Xlib: sequence lost (...) in
// reply type 0x15!" on standard error and takes its sequence count
// backwards. The events of the core protocol that Qt's handler does not
// act on (ReparentNotify for every window the window manager frames,
// 0x15; GravityNotify, VisibilityNotify, and the like, or any such event
// another client sends) need no converter: they stop here. Extension
// events go on as before (a GL library may need its own converted).
class EventFence : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const uint8_t kind = static_cast<xcb_generic_event_t*>(message)->response_type & 0x7f;
        // Errors (0) and replies (1) never come as events here; codes 64
        // and up belong to extensions.
        return kind >= 2 && kind < 64 && !HandledByToolkit(kind);
    }

private:
    // The core events Qt's X11 plugin acts on itself.
    static bool HandledByToolkit(uint8_t kind) {
        switch (kind) {
            case XCB_KEY_PRESS:
            case XCB_KEY_RELEASE:
            case XCB_BUTTON_PRESS:
            case XCB_BUTTON_RELEASE:
            case XCB_MOTION_NOTIFY:
            case XCB_ENTER_NOTIFY:
            case XCB_LEAVE_NOTIFY:
            case XCB_FOCUS_IN:
            case XCB_FOCUS_OUT:
            case XCB_EXPOSE:
            case XCB_DESTROY_NOTIFY:
            case XCB_UNMAP_NOTIFY:
            case XCB_MAP_NOTIFY:
            case XCB_CONFIGURE_NOTIFY:
            case XCB_PROPERTY_NOTIFY:
            case XCB_SELECTION_CLEAR:
            case XCB_SELECTION_REQUEST:
            case XCB_SELECTION_NOTIFY:
            case XCB_CLIENT_MESSAGE:
            case XCB_MAPPING_NOTIFY:
            case XCB_GE_GENERIC:
                return true;
            default:
                return false;
        }
    }
};

}  // namespace

// The system's functions (its table, kSystem, is at the end). Main thread
// unless said.

// Without a display, or one that refuses the connection, has no such
// screen or does not answer in time: one line, exit status 1. With one, its
// connection stays open until ReleaseDisplayCheck(), called once start-up
// is over, so the server never sees its last client leave.
void RequireDisplay() {
    // Without a display Qt would abort (and dump core); say so plainly.
    if (DisplayName().empty()) CannotStart(CannotOpen(""));
    RequireReadableAuthority();
    int screen = 0;
    xcb_connection_t* connection = nullptr;
    std::string said;
    // A server that accepts the connection but never answers it (stopped,
    // or hung) is the watchdog's: the start's bound holds here too, and the
    // watchdog asks the server itself on these sockets.
    FindLocalSockets();
    {
        // libxcb writes a refusing server's reason straight to standard
        // error; it is kept aside and becomes the line's reason.
        QuietStart quiet;
        connection = xcb_connect(nullptr, &screen);
        said = QuietStart::Take();
    }
    const int error = connection != nullptr ? xcb_connection_has_error(connection) : XCB_CONN_ERROR;
    if (error == 0) {
        // The screen number is the display string's; the server may lack it.
        const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
        if (screen >= 0 && screen < screens) {
            g_x11.check_connection = connection;
            g_x11.check_fd = xcb_get_file_descriptor(connection);
            // Xlib's own handler would print and exit() should the server go
            // away while the toolkit connects.
            XSetIOErrorHandler(OnXlibIOError);
            return;
        }
        xcb_disconnect(connection);
        CannotStart(CannotOpen("the server has no screen " + std::to_string(screen)));
    }
    if (connection != nullptr) xcb_disconnect(connection);
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    CannotStart(CannotOpen(said.empty() ? ConnectionError(error) : said));
}

void ReleaseDisplayCheck() {
    if (g_x11.check_connection == nullptr) return;
    g_x11.check_fd = -1;
    xcb_disconnect(g_x11.check_connection);
    g_x11.check_connection = nullptr;
}

// Once the program was connected to a local display: whether its server
// still answers a fresh connection (a server that died may be noticed here
// before the program's own connections show it). Waits at most 2 s for the
// answer; system calls only, so signal handlers may ask too.
bool StillListening() {
    // Only once the program was connected: before that, a server that does
    // not listen is one that could not be opened.
    if (g_x11.check_fd.load() < 0 && g_x11.toolkit.load() == nullptr) return true;
    // A server in the middle of dying may still hold its sockets open for a
    // moment (a loaded machine can preempt its exit between one close and
    // the next), so a connect alone proves little: the server must answer a
    // connection request, or close it once it is gone. Any answer, a refusal
    // included, is a live server; one that says nothing within the wait
    // leaves the question open, and the caller keeps its own reason.
    // No socket takes connections: gone. A display that is not local
    // cannot be asked this way.
    return AskLocalServer(2000) != Answer::kGone;
}

// Asks the local X server on a fresh connection, waiting at most `wait_ms`.
// Any thread (the watchdog's).
Answer Probe(int wait_ms) { return AskLocalServer(wait_ms); }

// Whether the X server still answers; async-signal-safe.
bool Connected() {
    xcb_connection_t* toolkit = g_x11.toolkit;
    if (toolkit != nullptr &&
        (xcb_connection_has_error(toolkit) != 0 || !PeerOpen(xcb_get_file_descriptor(toolkit))))
        return false;
    return PeerOpen(g_x11.check_fd);
}

// Tells the kits, who end the process, when the X connection breaks
// (DisplayLost) and when another client destroys one of the program's
// windows (events::DisplayLost, kWindowDestroyed).
void WatchDisplay(QApplication* app) {
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) return;
    XSetIOErrorHandler(OnXlibIOError);
    xcb_connection_t* connection = x11->connection();
    if (connection == nullptr) return;
    g_x11.toolkit = connection;
    // The fence first: the filter installed last is asked first, and every
    // watch of the kits' sees an event before the fence stops it.
    g_x11.event_fence = new EventFence;
    app->installNativeEventFilter(g_x11.event_fence);
    auto* window_watch = new WindowWatch;
    window_watch->Watch(connection);
    app->installNativeEventFilter(window_watch);
    g_x11.window_watch = window_watch;
    // Qt notices a broken connection only when it next reads from it, and
    // may not at all; look a few times a second.
    auto* timer = new QTimer(app);
    QObject::connect(timer, &QTimer::timeout, [connection] {
        if (xcb_connection_has_error(connection) != 0) DisplayLost();
    });
    timer->start(200);
}

// Names the program's desktop entry on a window, as KDE's and GNOME's
// task managers look for it (_KDE_NET_WM_DESKTOP_FILE, _GTK_APPLICATION_ID:
// the identity, which this Qt does not set).
void NameDesktopEntry(QWidget* window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    const QByteArray entry = QGuiApplication::desktopFileName().toUtf8();
    if (connection == nullptr || entry.isEmpty()) return;
    const char* const names[] = {"UTF8_STRING", "_KDE_NET_WM_DESKTOP_FILE", "_GTK_APPLICATION_ID"};
    xcb_intern_atom_cookie_t cookies[3];
    for (int i = 0; i < 3; ++i) cookies[i] = xcb_intern_atom(connection, 0, uint16_t(std::strlen(names[i])), names[i]);
    xcb_atom_t atoms[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookies[i], nullptr)) {
            atoms[i] = reply->atom;
            std::free(reply);
        }
    }
    if (atoms[0] == XCB_ATOM_NONE) return;
    for (int i = 1; i < 3; ++i)
        if (atoms[i] != XCB_ATOM_NONE)
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), atoms[i], atoms[0], 8,
                                uint32_t(entry.size()), entry.constData());
    xcb_flush(connection);
}

// The toolkit's connection is about to close (the toolkit stops).
void ForgetConnection() {
    g_x11.toolkit = nullptr;
    for (QAbstractNativeEventFilter** filter : {&g_x11.window_watch, &g_x11.event_fence}) {
        if (*filter == nullptr) continue;
        if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(*filter);
        delete *filter;
        *filter = nullptr;
    }
}

// Whether one of Qt's messages says that the X connection broke. Any thread.
bool ReportsLostConnection(const QString& message) {
    return message.contains(QLatin1String("X11 connection broke"));
}

// The size of the X root window, all screens together, in device pixels.
QSize RootSize() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) return {};
    const xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    if (roots.rem <= 0) return {};
    return QSize(roots.data->width_in_pixels, roots.data->height_in_pixels);
}

std::string RefusalReason(const QString& warning, const std::string& said) {
    if (!warning.startsWith(QLatin1String("could not connect to display"))) return {};
    // libxcb writes a refusing server's reason with no end of line, after
    // whatever the libraries said before.
    std::string reason = said;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    const size_t line = reason.rfind('\n');
    if (line != std::string::npos) reason.erase(0, line + 1);
    return reason.empty() ? std::string() : CannotOpen(reason);
}

const DisplaySystem kSystem = {
    .kind = DisplayKind::kX11,
    .RequireDisplay = RequireDisplay,
    .EndCheck = ReleaseDisplayCheck,
    .Watch = WatchDisplay,
    .Unwatch = ForgetConnection,
    .StillThere = [] { return Connected() && StillListening(); },
    .Probe = Probe,
    .ReportsLostConnection = ReportsLostConnection,
    .NameWindow = NameDesktopEntry,
    .ScreensSize = RootSize,
    .ToolkitDrawsFrames = [] { return false; },  // the window manager draws the frames
    .paced_swaps = false,
    .surfaces_have_alpha = false,
};

}  // namespace kits::backend::x11
