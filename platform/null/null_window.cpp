// Windows, views, menus and GL views without a display: plain records kept
// by the main thread, and what a user would do to them (null_backend.h).
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "backend/backend.h"
#include "backend/counted_lock.h"
#include "backend/events.h"
#include "backend/menu_model.h"
#include "backend/waits.h"
#include "interface/InterfaceDefs.h"
#include "null/null_backend.h"

namespace kits {

class WindowPeer;

class ViewPeer {
public:
    WindowPeer* window = nullptr;
    ViewPeer* parent = nullptr;
    std::vector<ViewPeer*> children;
    backend::ViewKind kind = backend::ViewKind::kPlain;
    // GL views: where the kits hear whether the view can be seen.
    events::ViewHandle events;
    // Menu bars: the last snapshot, and the marks and enabled states that
    // SyncItem() brought up to date since (item → marked, enabled).
    std::shared_ptr<const MenuModel> menus;
    std::unordered_map<const BMenuItem*, std::pair<bool, bool>> synced;
    // A GL view's lock, counted per thread like the toolkit's; there is no
    // context to make current.
    CountedLock gl;
};

class WindowPeer {
public:
    events::WindowHandle events;
    std::string title;
    uint32 flags = 0;
    int width = 0;  // pixels
    int height = 0;
    bool shown = false;
    // The window manager has put it away (minimised, another workspace).
    bool put_away = false;
    std::vector<std::unique_ptr<ViewPeer>> views;  // all of them, parents first
};

namespace {

// The backend's windows, beside its application (null_application.cpp):
// for the process, since a test may make one application after another.
// Main thread.
struct WindowsState {
    // The windows that exist, in the order they were made.
    std::vector<WindowPeer*> windows;
};
WindowsState g_windows;

WindowPeer* Find(const std::string& title) {
    for (WindowPeer* peer : g_windows.windows)
        if (peer->title == title) return peer;
    return nullptr;
}

// As users read a shortcut: a bare letter means the command key (Alt).
std::string ShortcutText(char letter, uint32 modifiers) {
    if (letter == 0) return "";
    std::string text;
    if (modifiers & B_CONTROL_KEY) text += "Ctrl+";
    if ((modifiers & B_COMMAND_KEY) || !(modifiers & (B_CONTROL_KEY | B_OPTION_KEY))) text += "Alt+";
    if (modifiers & B_OPTION_KEY) text += "Meta+";
    if (modifiers & B_SHIFT_KEY) text += "Shift+";
    const char upper = letter >= 'a' && letter <= 'z' ? char(letter - 'a' + 'A') : letter;
    return text + upper;
}

// An entry of a window's menus as a user sees it, and the item its
// snapshot names.
struct ItemEntry {
    null::Entry entry;
    const BMenuItem* item;
};

void Flatten(const ViewPeer& bar, const MenuModel& model, std::vector<std::string> path,
             std::vector<ItemEntry>& out) {
    for (const MenuModel::Entry& e : model.entries) {
        std::vector<std::string> here = path;
        here.push_back(e.label);
        if (e.submenu) {
            Flatten(bar, *e.submenu, here, out);
            continue;
        }
        ItemEntry row{{here, ShortcutText(e.shortcut, e.modifiers), false, e.marked, e.enabled}, e.item};
        if (auto it = bar.synced.find(e.item); it != bar.synced.end()) {
            row.entry.marked = it->second.first;
            row.entry.enabled = it->second.second;
        }
        row.entry.checkable = model.radio || row.entry.marked;
        out.push_back(std::move(row));
    }
}

std::vector<ItemEntry> Entries(const WindowPeer& peer) {
    std::vector<ItemEntry> out;
    for (const auto& view : peer.views)
        if (view->kind == backend::ViewKind::kMenuBar && view->menus) Flatten(*view, *view->menus, {}, out);
    return out;
}

bool Holds(const MenuModel& model, const BMenuItem* item) {
    for (const MenuModel::Entry& e : model.entries)
        if (e.item == item || (e.submenu && Holds(*e.submenu, item))) return true;
    return false;
}

void ForgetView(WindowPeer* window, ViewPeer* peer) {
    for (ViewPeer* child : std::vector<ViewPeer*>(peer->children)) ForgetView(window, child);
    if (peer->parent != nullptr) std::erase(peer->parent->children, peer);
    std::erase_if(window->views, [peer](const std::unique_ptr<ViewPeer>& v) { return v.get() == peer; });
}

// Whether the window's views can be seen now, told to the kits: the window
// shown and not put away (views outside every screen do not happen here).
void Expose(const WindowPeer& peer) {
    for (const auto& view : peer.views) events::Exposed(view->events, peer.shown && !peer.put_away);
}

// The window manager gives the window a size: the kits hear of it.
void Apply(WindowPeer* peer, int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width == peer->width && height == peer->height) return;
    peer->width = width;
    peer->height = height;
    events::Resized(peer->events, float(width - 1), float(height - 1));
}

}  // namespace

namespace backend {

WindowPeer* CreateWindow(const WindowDescription& window) {
    KITS_ASSERT_MAIN_THREAD();
    auto* peer = new WindowPeer;
    peer->events = window.events;
    peer->title = window.title;
    peer->flags = window.flags;
    peer->width = int(window.frame.right - window.frame.left + 1.5f);
    peer->height = int(window.frame.bottom - window.frame.top + 1.5f);
    g_windows.windows.push_back(peer);
    return peer;
}

void ShowWindow(WindowPeer* peer) {
    KITS_ASSERT_MAIN_THREAD();
    if (peer == nullptr) return;
    peer->shown = true;
    Expose(*peer);
}

void HideWindow(WindowPeer* peer) {
    KITS_ASSERT_MAIN_THREAD();
    if (peer == nullptr) return;
    peer->shown = false;
    Expose(*peer);
}

void ResizeWindow(WindowPeer* peer, int width, int height) {
    KITS_ASSERT_MAIN_THREAD();
    if (peer != nullptr) Apply(peer, width, height);
}

void DestroyWindow(WindowPeer* peer) {
    KITS_ASSERT_MAIN_THREAD();
    if (peer == nullptr) return;
    std::erase(g_windows.windows, peer);
    delete peer;
}

// No window system answers frames here.
void FinishFrames(WindowPeer*) {}

ViewPeer* CreateView(WindowPeer* window, ViewPeer* parent, const ViewDescription& view) {
    KITS_ASSERT_MAIN_THREAD();
    auto* peer = new ViewPeer;
    peer->window = window;
    peer->parent = parent;
    peer->kind = view.kind;
    peer->events = view.events;
    if (parent != nullptr) parent->children.push_back(peer);
    window->views.emplace_back(peer);
    if (peer->kind == ViewKind::kMenuBar) BuildMenuBar(peer, view.menus);
    // A view added to a window on screen is seen at once.
    if (window->shown && !window->put_away) events::Exposed(peer->events, true);
    return peer;
}

void DestroyView(ViewPeer* peer) {
    KITS_ASSERT_MAIN_THREAD();
    if (peer == nullptr || peer->window == nullptr) return;
    ForgetView(peer->window, peer);
}

void BuildMenuBar(ViewPeer* bar, std::shared_ptr<const MenuModel> model) {
    KITS_ASSERT_MAIN_THREAD();
    if (bar == nullptr || bar->kind != ViewKind::kMenuBar || !model) return;
    bar->menus = std::move(model);
    bar->synced.clear();
}

void SyncItem(const ItemState& item) {
    // Read by the thread that changed the item under its window's lock: the
    // main thread never follows the pointer, it only finds the entry that
    // names it.
    Post([item] {
        for (WindowPeer* window : g_windows.windows)
            for (const auto& view : window->views)
                if (view->menus && Holds(*view->menus, item.item))
                    view->synced[item.item] = {item.marked, item.enabled};
    });
}

void LockGL(ViewPeer* peer) { peer->gl.Lock(); }

void UnlockGL(ViewPeer* peer) { peer->gl.Unlock(); }

// Nothing to present, nor a display to wait for.
bool SwapBuffers(ViewPeer*, bool) { return true; }

}  // namespace backend

namespace null {

WindowState Window(const std::string& title) {
    KITS_ASSERT_MAIN_THREAD();
    WindowState state;
    const WindowPeer* peer = Find(title);
    if (peer == nullptr) return state;
    state.found = true;
    state.shown = peer->shown;
    state.width = peer->width;
    state.height = peer->height;
    state.title = peer->title;
    state.flags = peer->flags;
    state.views = int(peer->views.size());
    return state;
}

std::vector<Entry> Menus(const std::string& title) {
    KITS_ASSERT_MAIN_THREAD();
    std::vector<Entry> out;
    if (const WindowPeer* peer = Find(title))
        for (ItemEntry& row : Entries(*peer)) out.push_back(std::move(row.entry));
    return out;
}

bool Close(const std::string& title) {
    KITS_ASSERT_MAIN_THREAD();
    WindowPeer* peer = Find(title);
    if (peer == nullptr) return false;
    events::CloseRequested(peer->events);
    return true;
}

bool PutAway(const std::string& title, bool put_away) {
    KITS_ASSERT_MAIN_THREAD();
    WindowPeer* peer = Find(title);
    if (peer == nullptr) return false;
    peer->put_away = put_away;
    Expose(*peer);
    return true;
}

bool Resize(const std::string& title, int width, int height) {
    KITS_ASSERT_MAIN_THREAD();
    WindowPeer* peer = Find(title);
    if (peer == nullptr) return false;
    Apply(peer, width, height);
    return true;
}

namespace {

template <typename Match>
bool ChooseWhere(const std::string& title, Match match) {
    WindowPeer* peer = Find(title);
    if (peer == nullptr) return false;
    for (const ItemEntry& row : Entries(*peer)) {
        if (!match(row.entry)) continue;
        // A toolkit lets nobody choose a disabled item.
        if (!row.entry.enabled) return false;
        events::ItemChosen(peer->events, row.item);
        return true;
    }
    return false;
}

}  // namespace

bool Choose(const std::string& title, const std::vector<std::string>& path) {
    KITS_ASSERT_MAIN_THREAD();
    return ChooseWhere(title, [&](const Entry& e) { return e.path == path; });
}

bool Press(const std::string& title, const std::string& shortcut) {
    KITS_ASSERT_MAIN_THREAD();
    return ChooseWhere(title, [&](const Entry& e) { return !shortcut.empty() && e.shortcut == shortcut; });
}

}  // namespace null
}  // namespace kits
