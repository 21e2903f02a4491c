// The Wayland start check and probes, on a connection of the kits' own:
// the toolkit's is out of reach (Qt's native interface has no Wayland
// display in this Qt). This one is made before the toolkit starts, lists
// once what the compositor offers (whether it draws windows' frames), and
// is then used for nothing but noticing that the compositor ended (the
// backend's watch reads it). It asks for nothing more, so what comes on it
// is the compositor hanging up (or an error it reports), or a late change
// to that list, which is dropped.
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
#include "process/ask.h"
#include "process/display.h"

namespace kits::process::wayland {

namespace {

// File-scope, constant-initialised: made at the platform's choice, before
// the toolkit starts, and kept until the toolkit has stopped. The main
// thread's but for what is marked: the connection's descriptor and the
// compositor's socket are read by signal handlers (StillThere, from the
// crash line and the program's last words) and by the watchdog's thread
// (Probe), so they are atomics, or written before the length that says
// they are there.
struct WaylandState {
    wl_display* display = nullptr;
    // The connection's, for Connected() in any thread.
    std::atomic<int> fd{-1};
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

// Whether the compositor still answers on the kits' connection (true
// without one); async-signal-safe.
bool Connected() {
    const int fd = g_wayland.fd.load();
    if (fd < 0) return true;
    pollfd entry = {fd, POLLRDHUP, 0};
    return poll(&entry, 1, 0) <= 0 || (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
}

// What the compositor does with a sync (wl_display.sync: object 1, request
// 0, 12 bytes, new id 2) on the fresh connection `fd`: a compositor answers
// with wl_callback.done.
Answer AskSync(int fd, int wait_ms) {
    const std::uint32_t sync[3] = {1, (12u << 16) | 0u, 2};
    return AskOnce(fd, sync, sizeof sync, wait_ms);
}

// Asks the compositor on a fresh connection (a sync), waiting at most
// `wait_ms`. Any thread (the watchdog's), after Connect() was tried.
Answer Probe(int wait_ms) {
    const socklen_t length = g_wayland.address_length.load();
    if (length == 0) return Answer::kUnknown;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Answer::kUnknown;
    Answer answer;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&g_wayland.address), length) != 0)
        // A backlog that is full is a compositor that takes nobody in.
        answer = errno == EAGAIN ? Answer::kSilent : Answer::kGone;
    else
        answer = AskSync(fd, wait_ms);
    close(fd);
    return answer;
}

}  // namespace

bool Connect() {
    if (g_wayland.display != nullptr) return true;
    // libwayland says on standard error why it cannot connect (no
    // XDG_RUNTIME_DIR, say): kept aside, it becomes the reason in the one
    // line, or is dropped when the program goes on with X11.
    FindSocket();
    WatchStartOn(kProbes);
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

void Disconnect() {
    g_wayland.fd = -1;
    if (g_wayland.display != nullptr) wl_display_disconnect(g_wayland.display);
    g_wayland.display = nullptr;
}

void RequireDisplay() {
    if (Connect()) {
        g_wayland.fd = wl_display_get_fd(g_wayland.display);
        return;
    }
    const char* name = std::getenv("WAYLAND_DISPLAY");
    backend::CannotStart(std::string("cannot open display: no Wayland compositor answers at \"") +
                         (name != nullptr && *name != '\0' ? name : "wayland-0") + "\"" +
                         (g_wayland.said.empty() ? "" : " (" + g_wayland.said + ")"));
}

wl_display* Connection() { return g_wayland.display; }

bool DecoratesWindows() { return g_wayland.decorations; }

const DisplayProbes kProbes = {
    .kind = DisplayKind::kWayland,
    .StillThere = Connected,
    .Probe = Probe,
};

}  // namespace kits::process::wayland
