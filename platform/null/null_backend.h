// The kits' backend without a display. Internal to the kits and their tests.
//
// A second implementation of backend/backend.h, in the manner of a windowing
// library's null platform: the main loop is a task queue on a condition
// variable, windows and views are plain records, menus are the snapshots
// the kits hand over, GL views have no context (LockGL() is the view's lock
// alone), and an alert answers with the button it was told to press. What
// happens on screen elsewhere is done here by the functions below, which a
// test calls in the main thread in place of a user; they report it to the
// kits through backend/events.h only. Nothing here needs a display or Qt.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "backend/events.h"
#include "support/SupportDefs.h"

namespace kits::null {

// Main thread: runs the tasks posted to the main thread (and drains the
// application's queue when woken), waiting up to `limit` for them, until
// done() holds; returns done(). What a toolkit's event loop does while a
// test waits without Run().
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// A window as the backend shows it; `found` false if no window has the title.
struct WindowState {
    bool found = false;
    bool shown = false;
    int width = 0;  // in pixels
    int height = 0;
    std::string title;
    uint32 flags = 0;
    int views = 0;  // views with a peer, menu bars and GL views among them
};
WindowState Window(const std::string& title);

// One entry of a window's menus as the backend shows it: the menu path
// ("File", "About"), the shortcut as users read it ("Alt+X", "" for none),
// whether it is checkable (in a radio menu, or marked), marked, enabled.
struct Entry {
    std::vector<std::string> path;
    std::string shortcut;
    bool checkable = false;
    bool marked = false;
    bool enabled = true;
};
std::vector<Entry> Menus(const std::string& title);

// What a user does. Each reports to the kits and returns false if there is
// no window with the title (or no such item).
// The close box.
bool Close(const std::string& title);
// The window manager puts the window away (minimises it, shows another
// workspace) or gives it back: its views cannot be seen meanwhile.
bool PutAway(const std::string& title, bool put_away);
// The window manager gives the window a new content size in pixels.
bool Resize(const std::string& title, int width, int height);
// A menu item chosen by its path, or by its shortcut ("Alt+X").
bool Choose(const std::string& title, const std::vector<std::string>& path);
bool Press(const std::string& title, const std::string& shortcut);

// Alerts: the button the next alerts answer with (the last one, the
// default, when nothing was said or the index has no button), and what was
// shown: title, text and button labels, one line each, "|" between labels.
void AnswerAlerts(int32 button);
std::vector<std::string> ShownAlerts();

// The display goes away (or another program destroys a window): the kits
// hear of it (events::DisplayLost) and end the process. Any thread.
[[noreturn]] void LoseDisplay(events::Loss loss);

}  // namespace kits::null
