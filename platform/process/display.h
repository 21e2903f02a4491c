// The display systems' own process services, for a backend that shows on
// X11 or Wayland: the start check that a display answers before the
// toolkit connects, and the probes that tell whether it is still there
// (DisplayProbes, process/process.h). Built with libxcb and libwayland-client
// and no toolkit; the watches that need the toolkit's loop are the
// backend's.
#pragma once

#include <string>

#include "process/process.h"

struct wl_display;
struct xcb_connection_t;

namespace kits::process {

namespace x11 {  // x11_check.cpp, x11_probe.cpp
// Main thread, before the toolkit starts: without a display, or with one
// that refuses the connection, has no such screen or does not answer in
// time, one line (backend::CannotStart), exit status 1. With one, the
// check's connection stays open until EndCheck(), called once start-up is
// over, so that the server never sees its last client leave.
void RequireDisplay();
void EndCheck();
// The toolkit's connection, which StillThere looks at from now on; none
// once it is about to close. Main thread.
void FollowToolkit(xcb_connection_t* connection);
// Where the toolkit's warning (`warning`) says that it could not connect,
// the line's text, with the reason the server gave, from what libxcb said
// (`said`); empty otherwise. Any thread.
std::string RefusalReason(const std::string& warning, const std::string& said);
extern const DisplayProbes kProbes;
}  // namespace x11

namespace wayland {  // wayland_probe.cpp
// Connects to the compositor that WAYLAND_DISPLAY names (or wayland-0), for
// the choice of the platform, before the display system is chosen; the
// connection stays open for the backend's watch, until Disconnect(). Main
// thread.
bool Connect();
// Main thread, before the toolkit starts: with no compositor answering, one
// line (backend::CannotStart), exit status 1.
void RequireDisplay();
// The connection Connect() made; none before and after. Main thread.
wl_display* Connection();
// Closes the connection (none is none). Main thread.
void Disconnect();
// Whether the compositor draws its windows' frames (server-side
// decorations); known once connected.
bool DecoratesWindows();
extern const DisplayProbes kProbes;
}  // namespace wayland

}  // namespace kits::process
