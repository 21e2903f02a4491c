// The X11 display system on Qt: the watch on the toolkit's connection
// while the program runs, what a window is told beside what Qt tells it,
// the screens' size, and the fence before Qt's GL integration. The start
// check and the probes need no toolkit (process/x11_check.cpp,
// process/x11_probe.cpp); the watch on the windows has a file of its own
// (qt_x11_windows.cpp).
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/backend.h"
#include "process/display.h"
#include "qt/qt_internal.h"
#include "qt/qt_state.h"

namespace kits::backend::x11 {

namespace {

int OnXlibIOError(Display*) { process::DisplayLost(); }

// File-scope: the table's functions (DisplaySystem, qt_state.h) have no
// state of their own to be handed. What the system keeps while the toolkit
// runs: the watch on the program's windows, and the fence before the GL
// integration. Main thread.
struct X11State {
    QAbstractNativeEventFilter* window_watch = nullptr;
    QAbstractNativeEventFilter* event_fence = nullptr;
};
constinit X11State g_x11;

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

// The process's check (process/display.h), then Xlib's own handler, which
// would print and exit() should the server go away while the toolkit
// connects, made to end the process as a lost display does.
void RequireDisplay() {
    process::x11::RequireDisplay();
    XSetIOErrorHandler(OnXlibIOError);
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
    process::x11::FollowToolkit(connection);
    // The fence first: the filter installed last is asked first, and every
    // watch of the kits' sees an event before the fence stops it.
    g_x11.event_fence = new EventFence;
    app->installNativeEventFilter(g_x11.event_fence);
    g_x11.window_watch = WatchWindows(connection);
    app->installNativeEventFilter(g_x11.window_watch);
    // Qt notices a broken connection only when it next reads from it, and
    // may not at all; look a few times a second.
    auto* timer = new QTimer(app);
    QObject::connect(timer, &QTimer::timeout, [connection] {
        if (xcb_connection_has_error(connection) != 0) process::DisplayLost();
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
    process::x11::FollowToolkit(nullptr);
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

// The size of the X root window that `window` is on (all its screen's
// monitors together), in device pixels, as it is now; the display's own
// screen for a window not yet made.
QSize RootSize(const QWidget* window) {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) return {};
    QAbstractNativeEventFilter* watch = g_x11.window_watch;
    if (watch != nullptr && window != nullptr && window->internalWinId() != 0)
        if (const QSize size = WatchedRootSize(watch, std::uint32_t(window->internalWinId())); !size.isEmpty())
            return size;
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int screen = x11->display() != nullptr ? DefaultScreen(x11->display()) : 0; screen > 0 && roots.rem > 1;
         --screen)
        xcb_screen_next(&roots);
    if (roots.rem <= 0) return {};
    if (watch != nullptr)
        if (const QSize size = WatchedRootSize(watch, roots.data->root); !size.isEmpty()) return size;
    return QSize(roots.data->width_in_pixels, roots.data->height_in_pixels);
}

const DisplaySystem kSystem = {
    .probes = &process::x11::kProbes,
    .RequireDisplay = RequireDisplay,
    .EndCheck = process::x11::EndCheck,
    .Watch = WatchDisplay,
    .Unwatch = ForgetConnection,
    .ReportsLostConnection = ReportsLostConnection,
    .NameWindow = NameDesktopEntry,
    .ScreensSize = RootSize,
    .ToolkitDrawsFrames = [] { return false; },  // the window manager draws the frames
    .paced_swaps = false,
    .surfaces_have_alpha = false,
};

}  // namespace kits::backend::x11
