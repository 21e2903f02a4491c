// The kits' windowing backend: what the kits ask of the toolkit. Internal.
//
// The downward half of the contract between the kits and their windowing
// backend (events.h is the upward one). The kits' own code (app/,
// interface/, opengl/) calls only these functions and never sees a toolkit
// type; platform/qt/ implements them on Qt, platform/null/ without a
// display. The kits hand down plain descriptions, never a kit object. Peers
// are the on-screen objects of kit objects, defined by each backend; they
// live and die in the main thread.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "backend/events.h"
#include "interface/InterfaceDefs.h"
#include "support/SupportDefs.h"

class BApplication;
class BMenuItem;

namespace kits {
class WindowPeer;
class ViewPeer;

struct MenuModel;

namespace backend {

// What the kits hand down: plain descriptions, filled in by the kits' own
// code from their objects, which the backend reads and never follows back.
// A menu item travels as the name its snapshot entry gave it
// (backend/menu_model.h).

// A window: frame and flags as the kits count them (right − left is the
// width in pixels − 1; B_NOT_CLOSABLE …, interface/InterfaceDefs.h).
struct WindowDescription {
    std::string title;
    FrameRect frame{};
    window_type type = B_TITLED_WINDOW;
    uint32 flags = 0;
    // Where the window's events go (events::CloseRequested …).
    events::WindowHandle events;
};

enum class ViewKind { kPlain, kMenuBar, kGL };

// A GL view's buffers (from the view's BGL_* options).
struct GLOptions {
    bool alpha = false;
    bool depth = false;
    bool stencil = false;
    bool double_buffer = false;
};

// A view: its frame in its parent's coordinates, and how it follows its
// parent's size (B_FOLLOW_…).
struct ViewDescription {
    ViewKind kind = ViewKind::kPlain;
    std::string name;
    FrameRect frame{};
    uint32 resizing_mode = 0;
    // GL views.
    GLOptions gl;
    // GL views: where whether the view can be seen goes (events::Exposed).
    events::ViewHandle events;
    // Menu bars: the snapshot of their menus, taken by the attaching thread
    // under the window's lock.
    std::shared_ptr<const MenuModel> menus;
    // Menu bars: as tall as their items need in the toolkit's font, never
    // less than the frame, and again whenever the font or the screen's
    // scale changes (resize-to-fit). When it grows past its frame, a view
    // beside it in the same parent whose top edge lies in the bar's rows
    // starts below the whole bar, its bottom edge kept: the bar's items
    // need every row it has.
    bool fit_to_items = false;
};

// An alert: its buttons' labels in order; the one Enter presses and the
// one Esc presses (-1: none).
struct AlertDescription {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
    alert_type type = B_INFO_ALERT;
    int32 default_button = -1;
    int32 escape_button = -1;
};

// One menu item as the thread that changed it read it: the name its
// snapshot entry gave it, its mark and enabled state, and whether its menu
// is a radio menu.
struct ItemState {
    const BMenuItem* item = nullptr;
    bool marked = false;
    bool enabled = true;
    bool radio = false;
};

// Each function says which thread may call it and whether it waits. "Main
// thread" ones check it with KITS_ASSERT_MAIN_THREAD in builds configured
// with KITS_ASSERTS (the default, and what the tests run); other threads
// reach them through Post or Call.

// Main thread, before anything else of the program runs (a program's
// pre-initialisers call it, app/Start.cpp; StartApplication too, in case);
// once only: standard input, output and error are made open, on /dev/null
// where they were closed, and SIGINT, SIGTERM and SIGHUP are caught until the
// process ends. A signal that comes before the loop runs waits for it. A
// fatal signal from then on leaves one line; a stack size limit too small
// for the start ends the process with its one line.
void PrepareProcess();
// Any thread: the program cannot start. One line on standard error
// ("<program>: cannot start: <reason>") and exit status 1, at once.
[[noreturn]] void CannotStart(const std::string& reason);

// Main thread, before any other thread exists: opens the display and
// creates the toolkit's application object, with the given identity. `app`
// is the application being made, never followed: the quit signals and the
// queue's wake-ups are reported to it through events.h. With no display (or
// one of the other start checks failing): one line on stderr, exit status 1.
void StartApplication(BApplication* app, const std::string& identity);
// Main thread, after the loop: runs what is still posted, ends the toolkit.
void StopApplication();
// Main thread; waits (runs the loop) until QuitLoop().
void RunLoop();
// Any thread; does not wait (posts the end of the loop).
void QuitLoop();
// Any thread; does not wait: the main loop drains the application's queue soon.
void WakeApplication();
// Any thread; does not wait: runs `task` in the main thread later. False,
// the task dropped, when there is no main loop to run it (before the start
// or after the stop).
bool Post(std::function<void()> task);
// Any thread; waits until `task` has run in the main thread (at once there,
// and in the calling thread when there is no main loop). Only while a
// window or view is being made (see platform/README.md). The kits' own,
// over Post (app/MainThread.cpp).
void Call(const std::function<void()>& task);

// Windows.
// Main thread; does not wait.
WindowPeer* CreateWindow(const WindowDescription& window);
// Main thread; does not wait.
void ShowWindow(WindowPeer* peer);
// Main thread; does not wait.
void HideWindow(WindowPeer* peer);
// Main thread; does not wait.
void ResizeWindow(WindowPeer* peer, int width, int height);
// Main thread; does not wait. Destroys the window's views and contexts too.
void DestroyWindow(WindowPeer* peer);
// The window's thread, once the window is to go and its drawing threads
// have ended, before it is hidden: waits, for a moment at most, until no
// frame callback of the window's surfaces is awaited or being run any more
// (on Wayland; elsewhere there is nothing to wait for); from then on
// nothing of the window asks for another. The toolkit tears a surface down
// with no regard for a callback its own thread may be running just then.
void FinishFrames(WindowPeer* peer);

// Views: made when a view is added to a window, parents first; the peer is
// placed at the view's frame. A menu bar's menus are built from the
// snapshot it comes with.
// Main thread; does not wait.
ViewPeer* CreateView(WindowPeer* window, ViewPeer* parent, const ViewDescription& view);
// Main thread; does not wait.
void DestroyView(ViewPeer* peer);

// Menus: the toolkit's menus of a menu bar are (re)built from a snapshot of
// the kit model (backend/menu_model.h) taken under the window's lock by the
// thread that changed a menu (or, in CreateView, attached the bar).
// Main thread; does not wait.
void BuildMenuBar(ViewPeer* bar, std::shared_ptr<const MenuModel> model);
// Any thread, the one that changed the item under its window's lock; does
// not wait: brings one item's mark and enabled state up to date in the
// toolkit's menus, as that thread read them.
void SyncItem(const ItemState& item);

// GL views.
// Any thread (the one that draws); waits for the view's GL lock.
void LockGL(ViewPeer* peer);
// The thread that holds the GL lock; does not wait.
void UnlockGL(ViewPeer* peer);
// The thread that holds the GL lock; may wait for the display. Presents the
// back buffer and returns true; or, with `held_while_unseen` (the kits hold
// the caller's frames while the view cannot be seen), returns false without
// presenting when the view, once seen, cannot be seen now, also when that
// came while the frame waited for the display: the kits wait until it is
// reported seen again (events::Exposed) and call once more. A backend
// reports a hide before it turns frames away, and a show after it lets them
// through, so that no caller spins between the two.
bool SwapBuffers(ViewPeer* peer, bool held_while_unseen);

// Quits. Any thread; does not wait. A window or the application was asked
// to quit (QuitBegins) and is done with it or said no (QuitOver). While one
// is held, the process ends with one line and status 1 once no thread has
// come back from the GL driver for the quit bound (a watchdog: a driver or
// a display that never answers cannot hold the quit); the toolkit's stop
// ends them all.
void QuitBegins();
void QuitOver();

// Alerts. Any thread; waits until a button is pressed and returns its index
// (the box is modal in the main thread, shown from there in any case). With
// no main loop to show it (before the start, after the stop) an alert from
// another thread is not shown and returns the default button at once.
int32 RunAlert(const AlertDescription& alert);
// The answer an alert's task gives from the main thread, or `otherwise`
// when the task was dropped unanswered (the main loop ended first).
inline int32 AnswerOr(std::future<int32>& answer, int32 otherwise) {
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return otherwise;
    }
}

// Any thread: the program cannot go on (the display lost, say: see
// events::DisplayLost). One line on standard error ("<program>: <text>") and
// exit status 1, at once; of threads that end so at the same time, one says
// its line and the others none.
[[noreturn]] void CannotGoOn(const std::string& text);

// Kept by the kits, not by a backend (app/MainThread.cpp), for both: the
// main thread is the one that made the BApplication, from its start until
// the backend has stopped; outside that time every thread counts as it.
// Any thread; does not wait.
bool InMainThread();
// Ends the process with one line if the caller is not the main thread.
void AssertMainThread(const char* function);

}  // namespace backend
}  // namespace kits

#if KITS_ASSERTS
#define KITS_ASSERT_MAIN_THREAD() ::kits::backend::AssertMainThread(__func__)
#else
#define KITS_ASSERT_MAIN_THREAD() ((void)0)
#endif
