// The checks of a start that do not belong to one windowing system: enough
// file descriptors, a platform that shows windows, a usable scale factor.
#include <QGuiApplication>
#include <QScreen>
#include <QString>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "backend/backend.h"
#include "qt/qt_internal.h"

namespace kits::backend {

namespace {

// The scale factor of each screen must be a number windows can be drawn
// at: neither a window's menu text shrunk below a pixel nor its size grown
// past what X can make (32767 pixels).
constexpr qreal kMinScale = 1.0 / 64;
constexpr qreal kMaxScale = 64;

}  // namespace

void RequireDescriptors() {
    // The program with its libraries and its display uses about a dozen at
    // once; the margin is for drivers that open more.
    constexpr rlim_t kNeeded = 64;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kNeeded) return;
    const rlim_t allowed = limit.rlim_cur;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= kNeeded) {
        limit.rlim_cur = kNeeded;
        if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return;
    }
    CannotStart("too few file descriptors allowed (" + std::to_string(allowed) + ", at least " +
                std::to_string(kNeeded) + " needed)");
}

// Platforms that show no desktop window (offscreen, minimal, vnc, eglfs and
// the like) would leave the program drawing for no one, for ever: only X11
// and Wayland will do for a window. (An application without windows may
// run anywhere.)
void RequireVisiblePlatform() {
    const QString name = QGuiApplication::platformName();
    if (name == QLatin1String("xcb") || name.startsWith(QLatin1String("wayland"))) return;
    CannotStart("the \"" + name.toStdString() + "\" platform shows no windows");
}

void RequireUsableScale() {
    for (QScreen* screen : QGuiApplication::screens()) {
        const qreal ratio = screen->devicePixelRatio();
        if (std::isfinite(ratio) && ratio >= kMinScale && ratio <= kMaxScale) continue;
        char text[64];
        std::snprintf(text, sizeof text, "%g", double(ratio));
        CannotStart(std::string("the scale factor ") + text + " is out of range");
    }
}

}  // namespace kits::backend
