// The Wayland platform: the plugin check, the start check for a compositor
// and the watch on it while the program runs. The watch uses a connection
// of the kits' own: Qt's is out of reach (its native interface has no
// Wayland display in this Qt). This one is made before Qt starts, lists
// once what the compositor offers (whether it draws windows' frames), and
// is then used for nothing but noticing that the compositor ended. It asks
// for nothing more, so what comes on it is the compositor hanging up (or an
// error it reports), or a late change to that list, which is dropped.
#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QSize>
#include <QSocketNotifier>
#include <QStringList>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/backend.h"
#include "qt/qt_internal.h"
#include "qt/qt_state.h"

namespace kits::backend::wayland {

// Closes the kits' connection (none yet is none). Main thread.
void Disconnect();

namespace {

// What the Wayland system keeps, from the platform's choice (ChoosePlatform
// connects) until the toolkit has stopped. The main thread's but for what
// is marked: the connection's descriptor and the compositor's socket are
// read by signal handlers (StillThere, from the crash handler and the
// program's last words) and by the watchdog's thread (Probe), so they are
// atomics, or written before the length that says they are there.
struct WaylandState {
    wl_display* display = nullptr;
    // The connection's, for Connected() in any thread.
    std::atomic<int> fd{-1};
    QSocketNotifier* notifier = nullptr;
    // What libwayland said when it could not connect.
    std::string said;
    // The compositor draws its windows' frames.
    bool decorations = false;
    // The compositor's socket, where the watchdog asks it on a fresh
    // connection (FindSocket).
    sockaddr_un address = {};
    std::atomic<socklen_t> address_length{0};
};
constinit WaylandState g_wayland;

void OnGlobal(void*, wl_registry*, uint32_t, const char* interface, uint32_t) {
    // What Qt asks for server-side frames by, where the compositor has it.
    if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0) g_wayland.decorations = true;
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

// Where Qt looks for plugins: QT_PLUGIN_PATH first, then its own folder.
QStringList PluginFolders() {
    QStringList folders;
    const QString extra = qEnvironmentVariable("QT_PLUGIN_PATH");
    for (const QString& folder : extra.split(QDir::listSeparator(), Qt::SkipEmptyParts)) folders << folder;
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    return folders;
}

// The compositor's socket, where the watchdog asks it on a fresh
// connection: WAYLAND_DISPLAY, relative to XDG_RUNTIME_DIR unless it is a
// path. None for a connection handed over in WAYLAND_SOCKET.
void FindSocket() {
    if (g_wayland.address_length.load() != 0 || std::getenv("WAYLAND_SOCKET") != nullptr) return;
    const char* display = std::getenv("WAYLAND_DISPLAY");
    std::string path = display != nullptr && *display != '\0' ? display : "wayland-0";
    if (path[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || *runtime == '\0') return;
        path = std::string(runtime) + "/" + path;
    }
    g_wayland.address = {};
    g_wayland.address.sun_family = AF_UNIX;
    if (path.size() >= sizeof g_wayland.address.sun_path) return;
    path.copy(g_wayland.address.sun_path, path.size());
    g_wayland.address_length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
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

bool Connect() {
    if (g_wayland.display != nullptr) return true;
    // libwayland says on standard error why it cannot connect (no
    // XDG_RUNTIME_DIR, say): kept aside, it becomes the reason in the one
    // line, or is dropped when the program goes on with X11.
    FindSocket();
    WatchStartOn(DisplayKind::kWayland);
    QuietStart quiet;
    g_wayland.display = wl_display_connect(nullptr);
    // One round trip: the compositor answers, not only a socket that exists;
    // it also lists what the compositor offers. The list is not followed
    // further (the registry goes; anything the compositor says to it later
    // is dropped).
    if (g_wayland.display != nullptr) {
        wl_registry* registry = wl_display_get_registry(g_wayland.display);
        wl_registry_add_listener(registry, &kRegistryListener, nullptr);
        const int answered = wl_display_roundtrip(g_wayland.display);
        wl_registry_destroy(registry);
        if (answered < 0) Disconnect();
    }
    std::string& said = g_wayland.said;
    said = QuietStart::Take();
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    if (said.rfind("error: ", 0) == 0) said.erase(0, 7);
    return g_wayland.display != nullptr;
}

// The system's functions (its table, kSystem, is at the end). Main thread
// unless said.

void Disconnect() {
    g_wayland.fd = -1;
    delete g_wayland.notifier;
    g_wayland.notifier = nullptr;
    if (g_wayland.display != nullptr) wl_display_disconnect(g_wayland.display);
    g_wayland.display = nullptr;
}

// With no compositor answering: one line (CannotStart), exit status 1.
void RequireDisplay() {
    if (Connect()) {
        g_wayland.fd = wl_display_get_fd(g_wayland.display);
        return;
    }
    const char* name = std::getenv("WAYLAND_DISPLAY");
    CannotStart(std::string("cannot open display: no Wayland compositor answers at \"") +
                (name != nullptr && *name != '\0' ? name : "wayland-0") + "\"" +
                (g_wayland.said.empty() ? "" : " (" + g_wayland.said + ")"));
}

// Whether the compositor still answers on the kits' connection (true
// without one); async-signal-safe.
bool Connected() {
    const int fd = g_wayland.fd.load();
    if (fd < 0) return true;
    pollfd entry = {fd, POLLRDHUP, 0};
    return poll(&entry, 1, 0) <= 0 || (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
}

// Ends the process (DisplayLost) when the compositor hangs up. Needs the
// toolkit's main loop; after Connect().
void Watch() {
    if (g_wayland.display == nullptr || g_wayland.notifier != nullptr) return;
    g_wayland.notifier = new QSocketNotifier(wl_display_get_fd(g_wayland.display), QSocketNotifier::Read);
    QObject::connect(g_wayland.notifier, &QSocketNotifier::activated, [] {
        // Reads what came; a hang-up or a protocol error fails here.
        if (wl_display_dispatch(g_wayland.display) < 0) DisplayLost();
    });
}

// Asks the compositor on a fresh connection (a sync), waiting at most
// `wait_ms`. Any thread (the watchdog's), after Connect() was tried.
Answer Probe(int wait_ms) {
    const socklen_t length = g_wayland.address_length.load();
    if (length == 0) return Answer::kUnknown;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Answer::kUnknown;
    Answer answer = Answer::kUnknown;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&g_wayland.address), length) != 0) {
        // A backlog that is full is a compositor that takes nobody in.
        answer = errno == EAGAIN ? Answer::kSilent : Answer::kGone;
    } else {
        // wl_display.sync (object 1, request 0, 12 bytes) with new id 2; a
        // compositor answers with wl_callback.done.
        const std::uint32_t sync[3] = {1, (12u << 16) | 0u, 2};
        ssize_t n;
        do n = send(fd, sync, sizeof sync, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            answer = errno == EPIPE || errno == ECONNRESET ? Answer::kGone : Answer::kUnknown;
        } else {
            pollfd entry = {fd, POLLIN, 0};
            int ready;
            do ready = poll(&entry, 1, wait_ms);
            while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                answer = Answer::kSilent;
            } else if (ready > 0) {
                char byte;
                do n = recv(fd, &byte, 1, 0);
                while (n < 0 && errno == EINTR);
                answer = n > 0 ? Answer::kAnswers : n == 0 || errno == ECONNRESET ? Answer::kGone : Answer::kUnknown;
            }
        }
    }
    close(fd);
    return answer;
}

// Whether the compositor draws its windows' frames (server-side
// decorations, which Qt asks for where they are offered); known once
// connected. Without them Qt draws its own.
bool DecoratesWindows() { return g_wayland.decorations; }

// Whether one of Qt's messages says that the Wayland connection broke.
// Any thread.
bool ReportsLostConnection(const QString& message) {
    return message.contains(QLatin1String("Wayland connection broke")) ||
           message.contains(QLatin1String("Wayland connection experienced a fatal error"));
}

// Where the compositor draws no frames, Qt draws its own, unless told not to.
bool ToolkitDrawsFrames() {
    return !DecoratesWindows() && qEnvironmentVariableIsEmpty("QT_WAYLAND_DISABLE_WINDOWDECORATION");
}

const DisplaySystem kSystem = {
    .kind = DisplayKind::kWayland,
    .RequireDisplay = RequireDisplay,
    .EndCheck = [] {},  // the check's connection is the watch's, until Disconnect()
    .Watch = [](QApplication*) { Watch(); },
    .Unwatch = Disconnect,
    .StillThere = Connected,
    .Probe = Probe,
    .ReportsLostConnection = ReportsLostConnection,
    .NameWindow = [](QWidget*) {},  // Qt gives the window the program's app id
    .ScreensSize = [](const QWidget*) { return QSize(); },
    .ToolkitDrawsFrames = ToolkitDrawsFrames,
    .paced_swaps = true,
    .surfaces_have_alpha = true,
};

}  // namespace kits::backend::wayland
