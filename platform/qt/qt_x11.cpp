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
#include <unordered_map>
#include <vector>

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
    // The watch on the program's windows, while the toolkit runs.
    QAbstractNativeEventFilter* window_watch = nullptr;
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
// was destroyed from outside.
//
// The screens: each X screen's root window and its size now, followed as
// RandR changes it (the root's ConfigureNotify); a window is held to the
// root of its own screen, which on a server of several screens need not be
// the first.
//
// And what the window manager says of a window's being seen, where it
// keeps the window mapped and Qt calls it exposed: iconified (WM_STATE
// Iconic; mutter), shaded or hidden (_NET_WM_STATE_SHADED, fluxbox;
// _NET_WM_STATE_HIDDEN), or on a virtual desktop other than the current
// one (_NET_WM_DESKTOP against the root's _NET_CURRENT_DESKTOP; KWin).
// Such a property outlives the manager that wrote it (a manager that dies
// leaves them all behind, and the server maps the window back), and any
// client may write one. So a property counts only while a manager owns the
// screen (the WM_Sn selection's owner, else a _NET_SUPPORTING_WM_CHECK
// window that names itself), only if it last changed while that same
// manager owned it, and a desktop only if it is one the manager has (below
// _NET_NUMBER_OF_DESKTOPS, or 0xFFFFFFFF for all of them). A manager that
// goes away or is replaced makes every window seen until the new one says
// otherwise. Nothing here asks the server anything but when one of these
// events comes: a frame costs no round trip.
class WindowWatch : public QAbstractNativeEventFilter {
public:
    // The toolkit's connection of the application now running: a program
    // may make one application after another.
    void Watch(xcb_connection_t* connection) {
        connection_ = connection;
        InternAtoms();
        screens_.clear();
        windows_.clear();
        int number = 0;
        for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem > 0;
             xcb_screen_next(&it), ++number) {
            Screen screen;
            screen.root = it.data->root;
            screen.size = QSize(it.data->width_in_pixels, it.data->height_in_pixels);
            if (xcb_get_geometry_reply_t* g =
                    xcb_get_geometry_reply(connection, xcb_get_geometry(connection, screen.root), nullptr)) {
                screen.size = QSize(g->width, g->height);
                free(g);
            }
            screen.selection = InternAtom("WM_S" + std::to_string(number));
            // The root's own changes (its size) and the managers' MANAGER
            // announcements, beside what Qt selects on it.
            AddEvents(screen.root, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
            screens_.push_back(screen);
        }
        for (Screen& screen : screens_) screen.manager = FindManager(screen);
        xcb_flush(connection);
    }

    // The size of the root window that `window` is on, in device pixels;
    // empty if unknown.
    QSize RootSize(xcb_window_t window) {
        const Screen* screen = RootScreen(window);
        if (screen == nullptr) screen = ScreenOf(window);
        return screen != nullptr ? screen->size : QSize();
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
            case XCB_DESTROY_NOTIFY: {
                const auto* destroyed = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
                if (PeerOf(destroyed->window) != nullptr) events::DisplayLost(events::Loss::kWindowDestroyed);
                for (Screen& screen : screens_)
                    if (destroyed->window == screen.watched[0] || destroyed->window == screen.watched[1])
                        ManagerMayHaveChanged(screen);
                windows_.erase(destroyed->window);
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto* changed = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (Screen* screen = RootScreen(changed->window)) {
                    if (changed->atom == atoms_[kSupportingCheck]) {
                        ManagerMayHaveChanged(*screen);
                    } else if (changed->atom == atoms_[kCurrentDesktop] || changed->atom == atoms_[kDesktops]) {
                        LookAll(*screen);
                    }
                } else if (WindowPeer* peer = PeerOf(changed->window)) {
                    for (int which : {kWmState, kWmDesktop, kNetWmState}) {
                        if (changed->atom != atoms_[which]) continue;
                        Record& record = RecordOf(changed->window);
                        const Screen* on = ScreenFor(record);
                        record.written_under[which] = on != nullptr ? on->manager : xcb_window_t(XCB_WINDOW_NONE);
                        Look(peer);
                    }
                }
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                const auto* configured = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                Screen* screen = RootScreen(configured->window);
                if (screen == nullptr || configured->event != configured->window) break;
                const QSize size(configured->width, configured->height);
                if (size == screen->size) break;
                screen->size = size;
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (auto* peer = dynamic_cast<WindowPeer*>(widget); peer != nullptr && peer->internalWinId())
                        peer->FollowScreens();
                break;
            }
            case XCB_CLIENT_MESSAGE: {
                // ICCCM 2.8: a new manager announces the selection it took.
                const auto* sent = reinterpret_cast<xcb_client_message_event_t*>(event);
                Screen* screen = RootScreen(sent->window);
                if (screen != nullptr && sent->type == atoms_[kManager] && sent->format == 32 &&
                    sent->data.data32[1] == screen->selection)
                    ManagerMayHaveChanged(*screen);
                break;
            }
            case XCB_REPARENT_NOTIFY: {
                // A manager takes the window into its frame, or the server
                // gives it back to the root when the manager has gone.
                const auto* moved = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
                if (WindowPeer* peer = PeerOf(moved->window)) {
                    if (Screen* screen = ScreenOf(moved->window)) ManagerMayHaveChanged(*screen);
                    Look(peer);
                }
                break;
            }
            default:
                break;
        }
        return false;
    }

private:
    enum {
        kWmState,
        kWmDesktop,
        kNetWmState,
        kWindowProperties,  // those above are the window's, those below the root's or values
        kCurrentDesktop = kWindowProperties,
        kDesktops,
        kSupportingCheck,
        kShaded,
        kHidden,
        kManager,
        kAtoms
    };

    struct Screen {
        xcb_window_t root = XCB_WINDOW_NONE;
        QSize size;
        xcb_atom_t selection = XCB_ATOM_NONE;  // WM_Sn
        // The manager that owns the screen now, or none.
        xcb_window_t manager = XCB_WINDOW_NONE;
        // Its windows whose end is its end: the selection's owner and its
        // check window.
        xcb_window_t watched[2] = {XCB_WINDOW_NONE, XCB_WINDOW_NONE};
    };

    // One of the program's windows: its root, and for each of its
    // properties the manager that owned the screen when it last changed.
    struct Record {
        xcb_window_t root = XCB_WINDOW_NONE;
        xcb_window_t written_under[kWindowProperties] = {};
    };

    static WindowPeer* PeerOf(xcb_window_t window) {
        auto* peer = dynamic_cast<WindowPeer*>(QWidget::find(WId(window)));
        return peer != nullptr && peer->internalWinId() == WId(window) ? peer : nullptr;
    }

    xcb_atom_t InternAtom(const std::string& name) {
        xcb_atom_t atom = XCB_ATOM_NONE;
        if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
                connection_, xcb_intern_atom(connection_, 0, uint16_t(name.size()), name.c_str()), nullptr)) {
            atom = reply->atom;
            free(reply);
        }
        return atom;
    }

    void InternAtoms() {
        static const char* const names[kAtoms] = {
            "WM_STATE", "_NET_WM_DESKTOP", "_NET_WM_STATE", "_NET_CURRENT_DESKTOP", "_NET_NUMBER_OF_DESKTOPS",
            "_NET_SUPPORTING_WM_CHECK", "_NET_WM_STATE_SHADED", "_NET_WM_STATE_HIDDEN", "MANAGER"};
        xcb_intern_atom_cookie_t cookies[kAtoms];
        for (int i = 0; i < kAtoms; ++i)
            cookies[i] = xcb_intern_atom(connection_, 0, uint16_t(strlen(names[i])), names[i]);
        for (int i = 0; i < kAtoms; ++i) {
            atoms_[i] = XCB_ATOM_NONE;
            if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookies[i], nullptr)) {
                atoms_[i] = reply->atom;
                free(reply);
            }
        }
    }

    // Adds `mask` to the events this connection takes from another
    // client's window (or a root), keeping those Qt asked for; false if
    // the window is gone. Errors come back here, not to Qt's log.
    bool AddEvents(xcb_window_t window, uint32_t mask) {
        xcb_generic_error_t* error = nullptr;
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), &error);
        free(error);
        if (attributes == nullptr) return false;
        const uint32_t events = attributes->your_event_mask | mask;
        free(attributes);
        error = xcb_request_check(connection_,
                                  xcb_change_window_attributes_checked(connection_, window, XCB_CW_EVENT_MASK, &events));
        const bool done = error == nullptr;
        free(error);
        return done;
    }

    // Up to `count` 32-bit words of a property of `type`; none for a window
    // that is gone (its error comes back here).
    std::vector<uint32_t> Words(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t count) {
        std::vector<uint32_t> words;
        if (window == XCB_WINDOW_NONE || property == XCB_ATOM_NONE) return words;
        xcb_generic_error_t* error = nullptr;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, property, type, 0, count), &error);
        free(error);
        if (reply != nullptr && reply->format == 32) {
            const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            words.assign(values, values + xcb_get_property_value_length(reply) / 4);
        }
        free(reply);
        return words;
    }

    // The first 32-bit word of a property, if it has one.
    bool Word(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t& word) {
        const std::vector<uint32_t> words = Words(window, property, type, 1);
        if (!words.empty()) word = words[0];
        return !words.empty();
    }

    // The manager that owns `screen` now, or none: the owner of its WM_Sn
    // selection, else a check window that names itself (a manager that
    // takes no selection); watched so that its end is seen.
    xcb_window_t FindManager(Screen& screen) {
        xcb_window_t owner = XCB_WINDOW_NONE;
        if (screen.selection != XCB_ATOM_NONE) {
            if (xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
                    connection_, xcb_get_selection_owner(connection_, screen.selection), nullptr)) {
                owner = reply->owner;
                free(reply);
            }
        }
        uint32_t check = XCB_WINDOW_NONE, named = XCB_WINDOW_NONE;
        if (!Word(screen.root, atoms_[kSupportingCheck], XCB_ATOM_WINDOW, check) ||
            !Word(check, atoms_[kSupportingCheck], XCB_ATOM_WINDOW, named) || named != check)
            check = XCB_WINDOW_NONE;
        screen.watched[0] = owner;
        screen.watched[1] = check;
        // Their ends, as DestroyNotify; a window already gone is no manager.
        if (owner != XCB_WINDOW_NONE && !AddEvents(owner, XCB_EVENT_MASK_STRUCTURE_NOTIFY)) owner = XCB_WINDOW_NONE;
        if (check != XCB_WINDOW_NONE && !AddEvents(check, XCB_EVENT_MASK_STRUCTURE_NOTIFY)) check = XCB_WINDOW_NONE;
        return owner != XCB_WINDOW_NONE ? owner : check;
    }

    void ManagerMayHaveChanged(Screen& screen) {
        const xcb_window_t manager = FindManager(screen);
        if (manager == screen.manager) return;
        screen.manager = manager;
        LookAll(screen);
    }

    Screen* RootScreen(xcb_window_t window) {
        for (Screen& screen : screens_)
            if (screen.root == window) return &screen;
        return nullptr;
    }

    Screen* ScreenFor(const Record& record) { return RootScreen(record.root); }

    // A window of the program's, its root asked once.
    Record& RecordOf(xcb_window_t window) {
        Record& record = windows_[window];
        if (record.root == XCB_WINDOW_NONE) {
            xcb_generic_error_t* error = nullptr;
            if (xcb_get_geometry_reply_t* g =
                    xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), &error)) {
                record.root = g->root;
                free(g);
            }
            free(error);
        }
        return record;
    }

    Screen* ScreenOf(xcb_window_t window) { return ScreenFor(RecordOf(window)); }

    void LookAll(const Screen& screen) {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* peer = dynamic_cast<WindowPeer*>(widget); peer != nullptr && peer->internalWinId())
                if (ScreenOf(xcb_window_t(peer->internalWinId())) == &screen) Look(peer);
    }

    void Look(WindowPeer* peer) {
        const auto window = xcb_window_t(peer->internalWinId());
        const Record& record = RecordOf(window);
        const Screen* screen = ScreenFor(record);
        const xcb_window_t manager = screen != nullptr ? screen->manager : xcb_window_t(XCB_WINDOW_NONE);
        const auto believed = [&](int which) {
            return manager != XCB_WINDOW_NONE && record.written_under[which] == manager;
        };
        uint32_t state = 0, desktop = 0, current = 0, desktops = 0;
        // WM_STATE's first word: 3 is IconicState (ICCCM 4.1.3.1).
        peer->iconic = believed(kWmState) && Word(window, atoms_[kWmState], atoms_[kWmState], state) && state == 3;
        peer->shaded = false;
        if (believed(kNetWmState))
            for (uint32_t atom : Words(window, atoms_[kNetWmState], XCB_ATOM_ATOM, 64))
                if (atom == atoms_[kShaded] || atom == atoms_[kHidden]) peer->shaded = true;
        // 0xFFFFFFFF: on every desktop (EWMH); a number past the manager's
        // desktops is none of them.
        peer->elsewhere = believed(kWmDesktop) && Word(window, atoms_[kWmDesktop], XCB_ATOM_CARDINAL, desktop) &&
                          desktop != 0xFFFFFFFFu &&
                          Word(screen->root, atoms_[kDesktops], XCB_ATOM_CARDINAL, desktops) && desktop < desktops &&
                          Word(screen->root, atoms_[kCurrentDesktop], XCB_ATOM_CARDINAL, current) &&
                          desktop != current;
        peer->UpdateShown();
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_atom_t atoms_[kAtoms] = {};
    std::vector<Screen> screens_;
    std::unordered_map<xcb_window_t, Record> windows_;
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
    if (g_x11.window_watch == nullptr) return;
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(g_x11.window_watch);
    delete g_x11.window_watch;
    g_x11.window_watch = nullptr;
}

// Whether one of Qt's messages says that the X connection broke. Any thread.
bool ReportsLostConnection(const QString& message) {
    return message.contains(QLatin1String("X11 connection broke"));
}

// The size of the X root window that `window` is on (all its screen's
// monitors together), in device pixels, as it is now; the display's own
// screen for a window not yet made.
QSize RootSize(const QWidget* window) {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) return {};
    auto* watch = static_cast<WindowWatch*>(g_x11.window_watch);
    if (watch != nullptr && window != nullptr && window->internalWinId() != 0)
        if (const QSize size = watch->RootSize(xcb_window_t(window->internalWinId())); !size.isEmpty()) return size;
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int screen = x11->display() != nullptr ? DefaultScreen(x11->display()) : 0; screen > 0 && roots.rem > 1;
         --screen)
        xcb_screen_next(&roots);
    if (roots.rem <= 0) return {};
    if (watch != nullptr)
        if (const QSize size = watch->RootSize(roots.data->root); !size.isEmpty()) return size;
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
