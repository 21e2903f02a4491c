// What the X11 start check (x11_check.cpp) tells the probes
// (x11_probe.cpp). Internal to process/.
#pragma once

#include <string>

namespace kits::process::x11 {

// DISPLAY, or empty.
std::string DisplayName();
// Works out the local server's sockets, once, so that the probes need
// nothing but system calls. Main thread, before the check connects.
void FindLocalSockets();
// The check's connection's descriptor, which StillThere looks at; -1 once
// the check has let go of it. Main thread.
void FollowCheck(int fd);

}  // namespace kits::process::x11
