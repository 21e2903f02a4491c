// The kits' windowing backend: what the kits ask of Qt. Internal.
//
// Everything that includes Qt lives in platform/qt/ behind these calls; the
// kits' own code (app/, interface/, opengl/) never sees a Qt type. Peers are
// the on-screen objects of kit objects; they live and die in the main thread.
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

struct MenuModel {
    struct Entry {
        BMenuItem* item = nullptr;
        std::string label;
        char shortcut = 0;
        uint32 modifiers = 0;
        bool marked = false;
        bool enabled = true;
        std::unique_ptr<MenuModel> submenu;
    };
    std::string name;
    bool radio = false;
    std::vector<Entry> entries;
};
std::unique_ptr<MenuModel> SnapshotMenu(const BMenu& menu);

namespace backend {

// Opens the display and creates the toolkit's application object, with the
// given identity. With no display: one line on stderr, exit status 1.
void StartApplication(BApplication* app, const std::string& identity);
void StopApplication();
// Runs the main loop until QuitLoop().
void RunLoop();
void QuitLoop();
// Asks the main loop to drain the application's queue soon.
void WakeApplication();
bool InMainThread();
// The program cannot start: one line on standard error ("cannot start:
// <reason>") and exit status 1, at once.
[[noreturn]] void CannotStart(const std::string& reason);
// Runs `task` in the main thread: later (Post) or now, waiting (Call).
void Post(std::function<void()> task);
void Call(const std::function<void()>& task);

// Windows. Created, shown, hidden and destroyed in the main thread; the
// queue is where the window's input goes.
WindowPeer* CreateWindow(BWindow* window, const std::shared_ptr<MessageQueue>& queue);
void ShowWindow(WindowPeer* peer);
void HideWindow(WindowPeer* peer);
void ResizeWindow(WindowPeer* peer, int width, int height);
void DestroyWindow(WindowPeer* peer);

// Views. CreateView is called in the main thread when a view is added to a
// window, parents first; the peer is placed at the view's frame.
ViewPeer* CreateView(WindowPeer* window, ViewPeer* parent, BView* view);
void DestroyView(ViewPeer* peer);

// Menus: (re)build the toolkit's menus of a menu bar from a snapshot of the
// kit model taken by the thread that changed it, and bring one item's mark
// and enabled state up to date (read from the live item in the main thread).
void BuildMenuBar(ViewPeer* bar, std::shared_ptr<const MenuModel> model);
void SyncItem(BMenuItem* item);

// GL views.
void LockGL(ViewPeer* peer);
void UnlockGL(ViewPeer* peer);
void SwapBuffers(ViewPeer* peer);

// Alerts: shows the alert modally and returns the index of the pressed button.
int32 RunAlert(const BAlert& alert);

}  // namespace backend
}  // namespace kits
