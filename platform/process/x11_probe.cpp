// Whether the X server is still there: the program's connections still
// open, and a fresh connection to the local server answered. System calls
// only (and libxcb's look at a connection's error), so that signal handlers
// and the watchdog's thread may ask.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "process/ask.h"
#include "process/display.h"
#include "process/x11_probe.h"

namespace kits::process::x11 {

namespace {

// A local server's sockets (the abstract one, the server's own, then the
// file), worked out once the check has connected.
struct LocalSocket {
    sockaddr_un address;
    socklen_t length;
};

// File-scope, constant-initialised: signal handlers (StillThere, from the
// crash line and the program's last words) and the watchdog's thread
// (Probe) read it, so it is atomics, or written once before the count that
// says it is there. From the check at start until the toolkit has stopped.
struct X11ProbeState {
    // The display check's connection's descriptor, and the toolkit's
    // connection while it runs.
    std::atomic<int> check_fd{-1};
    std::atomic<xcb_connection_t*> toolkit{nullptr};
    LocalSocket local_sockets[2] = {};
    std::atomic<int> local_socket_count{0};
};
constinit X11ProbeState g_probe;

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
    return AskOnce(fd, request, sizeof request, wait_ms);
}

// A fresh connection to the first of the local server's sockets that takes
// it, asked the connection request; kGone when none takes it, kUnknown for
// a display that is not local.
Answer AskLocalServer(int wait_ms) {
    const int count = g_probe.local_socket_count.load();
    for (int i = 0; i < count; ++i) {
        const LocalSocket& local = g_probe.local_sockets[i];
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

// Once the program was connected to a local display: whether its server
// still answers a fresh connection (a server that died may be noticed here
// before the program's own connections show it). Waits at most 2 s for the
// answer.
bool StillListening() {
    // Only once the program was connected: before that, a server that does
    // not listen is one that could not be opened.
    if (g_probe.check_fd.load() < 0 && g_probe.toolkit.load() == nullptr) return true;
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

// Whether the program's connections to the X server are still open.
bool Connected() {
    xcb_connection_t* toolkit = g_probe.toolkit;
    if (toolkit != nullptr &&
        (xcb_connection_has_error(toolkit) != 0 || !PeerOpen(xcb_get_file_descriptor(toolkit))))
        return false;
    return PeerOpen(g_probe.check_fd);
}

}  // namespace

std::string DisplayName() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr ? display : "";
}

// A local display, ":N" or "unix:N" with an optional screen, has its
// server's sockets here; other displays (over TCP) have none.
void FindLocalSockets() {
    // Once only: the watchdog may be reading them.
    if (g_probe.local_socket_count.load() != 0) return;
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
        LocalSocket& local = g_probe.local_sockets[count];
        local.address = {};
        local.address.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;
        if (path.size() + offset >= sizeof local.address.sun_path) return;
        path.copy(local.address.sun_path + offset, path.size());
        local.length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
        ++count;
    }
    g_probe.local_socket_count = count;
}

void FollowCheck(int fd) { g_probe.check_fd = fd; }

void FollowToolkit(xcb_connection_t* connection) { g_probe.toolkit = connection; }

const DisplayProbes kProbes = {
    .kind = DisplayKind::kX11,
    .StillThere = [] { return Connected() && StillListening(); },
    // Asks the local X server on a fresh connection.
    .Probe = AskLocalServer,
};

}  // namespace kits::process::x11
