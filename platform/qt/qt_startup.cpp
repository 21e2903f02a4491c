// The checks of a start that ask Qt: a platform that shows windows, a
// usable scale factor. Those that need no toolkit are the process's
// (process/start_checks.cpp).
#include <QGuiApplication>
#include <QScreen>
#include <QString>

#include <cmath>
#include <cstdio>
#include <string>

#include "backend/backend.h"
#include "qt/qt_internal.h"
#include "qt/qt_state.h"

namespace kits::backend {

namespace {

// The scale factor of each screen must be a number windows can be drawn
// at: neither a window's menu text shrunk below a pixel nor its size grown
// past what X can make (32767 pixels).
constexpr qreal kMinScale = 1.0 / 64;
constexpr qreal kMaxScale = 64;

}  // namespace

// Platforms that show no desktop window (offscreen, minimal, vnc, eglfs and
// the like) would leave the program drawing for no one, for ever: only X11
// and Wayland will do for a window. (An application without windows may
// run anywhere.)
void RequireVisiblePlatform() {
    if (ChosenDisplay().probes->kind != process::DisplayKind::kNone) return;
    const QString name = QGuiApplication::platformName();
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
