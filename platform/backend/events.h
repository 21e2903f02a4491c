// What the windowing backend tells the kits. Internal.
//
// The upward half of the contract (backend.h is the downward one): a
// backend calls these when something happened on screen or to the process,
// and the kits implement them (app/Events.cpp), acting in their own threads
// under their own locks. A backend that uses them builds no kit message and
// posts into no kit queue itself. Each says which thread may call it; none
// waits, and only DisplayLost does not return.
#pragma once

#include <memory>

class BMenuItem;

namespace kits {

class MessageQueue;
class ViewSight;

namespace events {

// The handle of a window as the kits handed it to the backend in
// CreateWindow()'s description: where that window's events go. The backend
// keeps it and never looks inside.
using WindowHandle = std::shared_ptr<MessageQueue>;
// The handle of a view the same way, in CreateView()'s (GL views; empty for
// others).
using ViewHandle = std::shared_ptr<ViewSight>;

// Main thread. The user asked to close the window (its close box, the
// window manager): the window's thread asks QuitRequested(), which decides.
void CloseRequested(const WindowHandle& window);

// Main thread. The window's content area is now width × height, counted as
// the kits count (pixels − 1); the window's thread moves its views to suit.
void Resized(const WindowHandle& window, float width, float height);

// Main thread. The view can be seen now (`exposed`), or no longer: its
// window hidden, minimised, on another workspace, put away by the
// compositor, or the view outside every screen. Reported on each change
// (and may be again without one). Once a view has been seen, a thread of
// the program that presents its frames while it cannot be seen waits in
// SwapBuffers() until it can, or until another thread joins it.
void Exposed(const ViewHandle& view, bool exposed);

// Main thread. The user chose a menu item (a click or its shortcut): `item`
// as an entry of the menu snapshot named it (backend/menu_model.h). The
// window's thread invokes it if it is still alive, enabled and the window's.
void ItemChosen(const WindowHandle& window, const BMenuItem* item);

// Main thread. The process was asked to quit (SIGINT, SIGTERM, SIGHUP): the
// application gets B_QUIT_REQUESTED, as File > Quit sends it.
void QuitSignal();

// Any thread (a toolkit's error handler, a watcher's own thread), never a
// signal handler. The display went away (kConnection: its connection broke)
// or another program destroyed one of the program's windows
// (kWindowDestroyed): nothing can be shown any more, and threads may be
// stuck in calls to it. The kits say their one line and end the process
// with status 1 at once (backend::CannotGoOn); this does not return.
enum class Loss { kConnection, kWindowDestroyed };
[[noreturn]] void DisplayLost(Loss loss);

// Main thread, in the main loop, after WakeApplication(): dispatches what
// waits in the application's queue, one message at a time, never nested.
void MainLoopWoke();

}  // namespace events
}  // namespace kits
