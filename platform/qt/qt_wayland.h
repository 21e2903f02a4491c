// The Wayland side of the Qt backend: whether to run on a Wayland session's
// compositor, and noticing when it goes away. Internal to platform/qt/.
#pragma once

namespace kits::backend::wayland {

// Qt's Wayland platform plugin is installed where Qt looks for plugins.
bool PluginAvailable();

// Connects to the compositor that WAYLAND_DISPLAY names. The connection
// stays open for the program's life: Watch() follows it.
bool Connect();
void Disconnect();

// Calls `lost` (in the main thread) when the compositor hangs up or the
// connection fails. Needs the toolkit's main loop; after Connect().
void Watch(void (*lost)());

}  // namespace kits::backend::wayland
