// The X11 platform: the start check for a display and the watch on the
// connection while the program runs.
#include <QApplication>
#include <QTimer>
#include <qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "qt/qt_internal.h"

namespace kits::backend::x11 {

namespace {

int OnXlibIOError(Display*) { DisplayLost(); }

// The display check's own connection. It stays open until the toolkit has
// connected too: a server that resets when its last client leaves (Xorg's
// default, or Xvfb without -noreset) would otherwise reset in the gap
// between the two and refuse the toolkit's connection.
xcb_connection_t* g_check_connection = nullptr;

}  // namespace

void RequireDisplay() {
    // Without a display Qt would abort (and dump core); say so plainly.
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

void ReleaseDisplayCheck() {
    if (g_check_connection == nullptr) return;
    xcb_disconnect(g_check_connection);
    g_check_connection = nullptr;
}

void WatchDisplay(QApplication* app) {
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) return;
    XSetIOErrorHandler(OnXlibIOError);
    xcb_connection_t* connection = x11->connection();
    if (connection == nullptr) return;
    // Qt notices a broken connection only when it next reads from it, and
    // may not at all; look a few times a second.
    auto* timer = new QTimer(app);
    QObject::connect(timer, &QTimer::timeout, [connection] {
        if (xcb_connection_has_error(connection) != 0) DisplayLost();
    });
    timer->start(200);
}

bool ReportsLostConnection(const QString& message) {
    return message.contains(QLatin1String("X11 connection broke"));
}

}  // namespace kits::backend::x11
