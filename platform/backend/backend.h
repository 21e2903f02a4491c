// The kits' windowing backend: what the kits ask of the toolkit. Internal.
//
// The contract between the kits and their windowing backend. The kits' own
// code (app/, interface/, opengl/) calls only these functions and never sees
// a toolkit type; platform/qt/ implements them on Qt. Peers are the
// on-screen objects of kit objects; they live and die in the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/SupportDefs.h"

class BApplication;
class BWindow;
class BView;
class BGLView;
class BMenu;
class BMenuItem;
class BAlert;

namespace kits {
class MessageQueue;
class WindowPeer;
class ViewPeer;

struct MenuModel;

namespace backend {

// Each function says which thread may call it and whether it waits. "Main
// thread" ones check it with KITS_ASSERT_MAIN_THREAD in builds configured
// with KITS_ASSERTS (the default, and what the tests run); other threads
// reach them through Post or Call.

// Main thread, before anything else of the program runs (a program's
// pre-initialisers call it, app/Start.cpp; StartApplication too, in case);
// once only: standard input, output and error are made open, on /dev/null
// where they were closed, and SIGINT and SIGTERM are caught until the
// process ends. A signal that comes before the loop runs waits for it. A
// fatal signal from then on leaves one line; a stack size limit too small
// for the start ends the process with its one line.
void PrepareProcess();
// Any thread: the program cannot start. One line on standard error
// ("<program>: cannot start: <reason>") and exit status 1, at once.
[[noreturn]] void CannotStart(const std::string& reason);

// Main thread, before any other thread exists: opens the display and
// creates the toolkit's application object, with the given identity; `app`
// receives the quit signals and the queue wake-ups. With no display (or one
// of the other start checks failing): one line on stderr, exit status 1.
void StartApplication(BApplication* app, const std::string& identity);
// Main thread, after the loop: runs what is still posted, ends the toolkit.
void StopApplication();
// Main thread; waits (runs the loop) until QuitLoop().
void RunLoop();
// Any thread; does not wait (posts the end of the loop).
void QuitLoop();
// Any thread; does not wait: the main loop drains the application's queue soon.
void WakeApplication();
// Any thread; does not wait.
bool InMainThread();
// Any thread; does not wait: runs `task` in the main thread later.
void Post(std::function<void()> task);
// Any thread; waits until `task` has run in the main thread (at once there).
// Only while a window or view is being made (see platform/README.md).
void Call(const std::function<void()>& task);

// Windows: the queue is where the window's input goes.
// Main thread; does not wait.
WindowPeer* CreateWindow(BWindow* window, const std::shared_ptr<MessageQueue>& queue);
// Main thread; does not wait.
void ShowWindow(WindowPeer* peer);
// Main thread; does not wait.
void HideWindow(WindowPeer* peer);
// Main thread; does not wait.
void ResizeWindow(WindowPeer* peer, int width, int height);
// Main thread; does not wait. Destroys the window's views and contexts too.
void DestroyWindow(WindowPeer* peer);

// Views: made when a view is added to a window, parents first; the peer is
// placed at the view's frame. A menu bar comes with the snapshot of its
// menus (nullptr for other views), taken by the attaching thread.
// Main thread; does not wait.
ViewPeer* CreateView(WindowPeer* window, ViewPeer* parent, BView* view, std::shared_ptr<const MenuModel> menus);
// Main thread; does not wait.
void DestroyView(ViewPeer* peer);

// Menus: the toolkit's menus of a menu bar are (re)built from a snapshot of
// the kit model (backend/menu_model.h) taken by the thread that changed it.
// Main thread; does not wait.
void BuildMenuBar(ViewPeer* bar, std::shared_ptr<const MenuModel> model);
// Any thread, the one that changed the item under its window's lock; does
// not wait: brings one item's mark and enabled state up to date in the
// toolkit's menus, as read now in the calling thread.
void SyncItem(BMenuItem* item);

// GL views.
// Any thread (the one that draws); waits for the view's GL lock.
void LockGL(ViewPeer* peer);
// The thread that holds the GL lock; does not wait.
void UnlockGL(ViewPeer* peer);
// The thread that holds the GL lock; may wait for the display.
void SwapBuffers(ViewPeer* peer);

// Quits. Any thread; does not wait. A window or the application was asked
// to quit (QuitBegins) and is done with it or said no (QuitOver). While one
// is held, the process ends with one line and status 1 once no thread has
// come back from the GL driver for the quit bound (a watchdog: a driver or
// a display that never answers cannot hold the quit); the toolkit's stop
// ends them all.
void QuitBegins();
void QuitOver();

// Alerts. Any thread; waits until a button is pressed and returns its index
// (the box is modal in the main thread, shown from there in any case).
int32 RunAlert(const BAlert& alert);

// Ends the process with one line if the caller is not the main thread.
void AssertMainThread(const char* function);

}  // namespace backend
}  // namespace kits

#if KITS_ASSERTS
#define KITS_ASSERT_MAIN_THREAD() ::kits::backend::AssertMainThread(__func__)
#else
#define KITS_ASSERT_MAIN_THREAD() ((void)0)
#endif
