// The watch on the program's windows, on the toolkit's X connection: a
// window destroyed by another client, the screens' sizes, and whether the
// window manager lets a window be seen.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "backend/events.h"
#include "qt/qt_internal.h"
#include "qt/qt_peers.h"

namespace kits::backend::x11 {

namespace {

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
            case XCB_DESTROY_NOTIFY: Destroyed(reinterpret_cast<xcb_destroy_notify_event_t*>(event)); break;
            case XCB_PROPERTY_NOTIFY: PropertyChanged(reinterpret_cast<xcb_property_notify_event_t*>(event)); break;
            case XCB_CONFIGURE_NOTIFY: Configured(reinterpret_cast<xcb_configure_notify_event_t*>(event)); break;
            case XCB_CLIENT_MESSAGE: Announced(reinterpret_cast<xcb_client_message_event_t*>(event)); break;
            case XCB_REPARENT_NOTIFY: Reparented(reinterpret_cast<xcb_reparent_notify_event_t*>(event)); break;
            default: break;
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

    void Destroyed(const xcb_destroy_notify_event_t* destroyed) {
        if (PeerOf(destroyed->window) != nullptr) events::DisplayLost(events::Loss::kWindowDestroyed);
        for (Screen& screen : screens_)
            if (destroyed->window == screen.watched[0] || destroyed->window == screen.watched[1])
                ManagerMayHaveChanged(screen);
        windows_.erase(destroyed->window);
    }

    void PropertyChanged(const xcb_property_notify_event_t* changed) {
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
    }

    // A root's new size, which every window follows; or one of the
    // program's windows' own, looked at once Qt has taken the event in (the
    // watch sees it first).
    void Configured(const xcb_configure_notify_event_t* configured) {
        WindowPeer* peer = PeerOf(configured->window);
        if (peer != nullptr && configured->event == configured->window) {
            QMetaObject::invokeMethod(peer, [peer] { peer->WindowSystemResized(); }, Qt::QueuedConnection);
            return;
        }
        Screen* screen = RootScreen(configured->window);
        if (screen == nullptr || configured->event != configured->window) return;
        const QSize size(configured->width, configured->height);
        if (size == screen->size) return;
        screen->size = size;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* peer = dynamic_cast<WindowPeer*>(widget); peer != nullptr && peer->internalWinId())
                peer->FollowScreens();
    }

    // ICCCM 2.8: a new manager announces the selection it took.
    void Announced(const xcb_client_message_event_t* sent) {
        Screen* screen = RootScreen(sent->window);
        if (screen != nullptr && sent->type == atoms_[kManager] && sent->format == 32 &&
            sent->data.data32[1] == screen->selection)
            ManagerMayHaveChanged(*screen);
    }

    // A manager takes the window into its frame, or the server gives it
    // back to the root when the manager has gone.
    void Reparented(const xcb_reparent_notify_event_t* moved) {
        if (WindowPeer* peer = PeerOf(moved->window)) {
            if (Screen* screen = ScreenOf(moved->window)) ManagerMayHaveChanged(*screen);
            Look(peer);
        }
    }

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

QAbstractNativeEventFilter* WatchWindows(xcb_connection_t* connection) {
    auto* watch = new WindowWatch;
    watch->Watch(connection);
    return watch;
}

QSize WatchedRootSize(QAbstractNativeEventFilter* watch, std::uint32_t window) {
    return static_cast<WindowWatch*>(watch)->RootSize(xcb_window_t(window));
}

}  // namespace kits::backend::x11
