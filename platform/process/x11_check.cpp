// The X11 start check: a display that answers the connection before the
// toolkit connects, or one line that says why not.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include "backend/backend.h"
#include "process/display.h"
#include "process/x11_probe.h"

namespace kits::process::x11 {

namespace {

using backend::CannotStart;

// File-scope: the check's connection is made before the toolkit starts
// and kept until the start is over. Main thread.
struct X11CheckState {
    // It stays open until start-up is over: a server that resets when its
    // last client leaves (Xorg's default, or Xvfb without -noreset) would
    // otherwise reset in the gap before the toolkit has connected and
    // refuse it; and while it is open, a server that goes away during
    // start-up is seen on it (the probes' StillThere).
    xcb_connection_t* connection = nullptr;
};
constinit X11CheckState g_check;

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

// A connection to the display, with what libxcb said meanwhile in `said`:
// it writes a refusing server's reason straight to standard error, which
// is kept aside and becomes the line's reason.
xcb_connection_t* ConnectQuietly(int& screen, std::string& said) {
    QuietStart quiet;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    said = QuietStart::Take();
    return connection;
}

}  // namespace

// Without a display Qt would abort (and dump core); say so plainly.
void RequireDisplay() {
    if (DisplayName().empty()) CannotStart(CannotOpen(""));
    RequireReadableAuthority();
    int screen = 0;
    std::string said;
    // A server that accepts the connection but never answers it (stopped,
    // or hung) is the watchdog's: the start's bound holds here too, and the
    // watchdog asks the server itself on these sockets.
    FindLocalSockets();
    xcb_connection_t* connection = ConnectQuietly(screen, said);
    const int error = connection != nullptr ? xcb_connection_has_error(connection) : XCB_CONN_ERROR;
    if (error == 0) {
        // The screen number is the display string's; the server may lack it.
        const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
        if (screen >= 0 && screen < screens) {
            g_check.connection = connection;
            FollowCheck(xcb_get_file_descriptor(connection));
            return;
        }
        xcb_disconnect(connection);
        CannotStart(CannotOpen("the server has no screen " + std::to_string(screen)));
    }
    if (connection != nullptr) xcb_disconnect(connection);
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    CannotStart(CannotOpen(said.empty() ? ConnectionError(error) : said));
}

void EndCheck() {
    if (g_check.connection == nullptr) return;
    FollowCheck(-1);
    xcb_disconnect(g_check.connection);
    g_check.connection = nullptr;
}

std::string RefusalReason(const std::string& warning, const std::string& said) {
    if (warning.rfind("could not connect to display", 0) != 0) return {};
    // libxcb writes a refusing server's reason with no end of line, after
    // whatever the libraries said before.
    std::string reason = said;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    const size_t line = reason.rfind('\n');
    if (line != std::string::npos) reason.erase(0, line + 1);
    return reason.empty() ? std::string() : CannotOpen(reason);
}

}  // namespace kits::process::x11
