// The Wayland display system on Qt: the plugin check, and the watch on the
// kits' own connection to the compositor while the program runs, through
// the toolkit's loop. The connection, the start check and the probes need
// no toolkit (process/wayland_probe.cpp).
#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QSize>
#include <QSocketNotifier>
#include <QStringList>

#include <wayland-client.h>

#include "backend/backend.h"
#include "process/display.h"
#include "qt/qt_internal.h"
#include "qt/qt_state.h"

namespace kits::backend::wayland {

namespace {

// File-scope: the table's functions (DisplaySystem, qt_state.h) have no
// state of their own to be handed. The main loop's watch on the kits'
// connection, from the loop's start until the toolkit stops. Main thread.
struct WaylandWatch {
    QSocketNotifier* notifier = nullptr;
};
constinit WaylandWatch g_watch;

// Where Qt looks for plugins: QT_PLUGIN_PATH first, then its own folder.
QStringList PluginFolders() {
    QStringList folders;
    const QString extra = qEnvironmentVariable("QT_PLUGIN_PATH");
    for (const QString& folder : extra.split(QDir::listSeparator(), Qt::SkipEmptyParts)) folders << folder;
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    return folders;
}

}  // namespace

bool PluginAvailable() {
    // The "wayland" platform (plugin libqwayland-generic.so) with its GL
    // buffer integration (wayland-egl), as qt6-wayland installs them.
    for (const QString& folder : PluginFolders()) {
        const QDir dir(folder);
        if (dir.exists(QStringLiteral("platforms/libqwayland-generic.so")) &&
            dir.exists(QStringLiteral("wayland-graphics-integration-client/libqt-plugin-wayland-egl.so")))
            return true;
    }
    return false;
}

// The system's functions (its table, kSystem, is at the end). Main thread
// unless said.

// Ends the process (DisplayLost) when the compositor hangs up. Needs the
// toolkit's main loop; after the connection was made.
void Watch() {
    wl_display* display = process::wayland::Connection();
    if (display == nullptr || g_watch.notifier != nullptr) return;
    g_watch.notifier = new QSocketNotifier(wl_display_get_fd(display), QSocketNotifier::Read);
    QObject::connect(g_watch.notifier, &QSocketNotifier::activated, [display] {
        // Reads what came; a hang-up or a protocol error fails here.
        if (wl_display_dispatch(display) < 0) process::DisplayLost();
    });
}

// The watch first, then the connection it watched.
void Unwatch() {
    delete g_watch.notifier;
    g_watch.notifier = nullptr;
    process::wayland::Disconnect();
}

// Whether one of Qt's messages says that the Wayland connection broke.
// Any thread.
bool ReportsLostConnection(const QString& message) {
    return message.contains(QLatin1String("Wayland connection broke")) ||
           message.contains(QLatin1String("Wayland connection experienced a fatal error"));
}

// Where the compositor draws no frames, Qt draws its own, unless told not to.
bool ToolkitDrawsFrames() {
    return !process::wayland::DecoratesWindows() && qEnvironmentVariableIsEmpty("QT_WAYLAND_DISABLE_WINDOWDECORATION");
}

const DisplaySystem kSystem = {
    .probes = &process::wayland::kProbes,
    .RequireDisplay = process::wayland::RequireDisplay,
    .EndCheck = [] {},  // the check's connection is the watch's, until Unwatch()
    .Watch = [](QApplication*) { Watch(); },
    .Unwatch = Unwatch,
    .ReportsLostConnection = ReportsLostConnection,
    .NameWindow = [](QWidget*) {},  // Qt gives the window the program's app id
    .ScreensSize = [](const QWidget*) { return QSize(); },
    .ToolkitDrawsFrames = ToolkitDrawsFrames,
    .paced_swaps = true,
    .surfaces_have_alpha = true,
};

}  // namespace kits::backend::wayland
