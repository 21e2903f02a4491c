#include "interface/Window.h"

#include <algorithm>
#include <cstring>

#include "app/AppDefs.h"
#include "app/Application.h"
#include "app/Internal.h"
#include "app/MessageQueue.h"
#include "app/Private.h"
#include "interface/MenuBar.h"
#include "interface/MenuItem.h"
#include "interface/View.h"
#include "backend/backend.h"

namespace {

// The window's thread is named "w>" and the title, as far as the system
// keeps names.
std::string ThreadNameFor(const char* title) { return std::string("w>") + (title ? title : ""); }

}  // namespace

BWindow::BWindow(BRect frame, const char* title, window_type type, uint32 flags, uint32 workspace)
    : BLooper(title),
      frame_(frame),
      title_(title ? title : ""),
      type_(type),
      flags_(flags),
      workspace_(workspace) {
    SetThreadName(ThreadNameFor(title).c_str());
    if (be_app != nullptr) be_app->RegisterWindow({}, this);
    kits::backend::WindowDescription window;
    window.title = title_;
    window.frame = {frame.left, frame.top, frame.right, frame.bottom};
    window.type = type;
    window.flags = flags;
    window.events = Queue(kits::Internal::Key());
    // The lambda borrows the local description and writes peer_, so this has to be a call that
    // waits, not a Post().
    kits::backend::Call([&] { peer_ = kits::backend::CreateWindow(window); });
}

BWindow::~BWindow() {
    // If Quit() has already taken the window off the application's list, the short circuit avoids
    // doing so twice.
    const bool counted = counted_closing_ || (be_app != nullptr && be_app->WindowQuitting({}, this));
    Lock();
    while (!children_.empty()) delete children_.back();  // each removes itself
    Unlock();
    Queue(kits::Internal::Key())->Close();
    // The posted task may run after this object is gone, so everything it needs is copied into
    // locals first.
    kits::WindowPeer* peer = peer_;
    peer_ = nullptr;
    const thread_id thread = Thread();
    const bool held = quit_held_;
    kits::backend::Post([peer, thread, counted, held] {
        kits::backend::DestroyWindow(peer);
        if (counted && be_app != nullptr) be_app->WindowGone({}, thread);
        if (held) kits::backend::QuitOver();
    });
}

void BWindow::Show() {
    if (!shown_once_) {
        shown_once_ = true;
        // A window without its thread would show and never answer.
        const thread_id thread = Run();
        if (thread < B_OK)
            kits::backend::CannotStart(std::string("cannot create the window's thread: ") + StatusText(thread));
    }
    // Hides nest: from a count of 1, Hide() makes 2, the next Show() makes 1 and posts nothing,
    // and a second Show() reaches 0 and shows the window.
    if (--hidden_ == 0) {
        kits::WindowPeer* peer = peer_;
        kits::backend::Post([peer] { kits::backend::ShowWindow(peer); });
    }
}

void BWindow::Hide() {
    if (++hidden_ == 1) {
        kits::WindowPeer* peer = peer_;
        kits::backend::Post([peer] { kits::backend::HideWindow(peer); });
    }
}

bool BWindow::IsHidden() const { return hidden_ > 0; }

void BWindow::AddChild(BView* child) {
    // A view that already has a window or a parent is silently refused, so it never sits in two
    // child lists.
    if (child == nullptr || child->window_ != nullptr || child->parent_ != nullptr) return;
    Lock();
    children_.push_back(child);
    if (key_menu_bar_ == nullptr) key_menu_bar_ = dynamic_cast<BMenuBar*>(child);
    child->Attach(this);
    Unlock();
}

bool BWindow::RemoveChild(BView* child) {
    Lock();
    auto it = std::find(children_.begin(), children_.end(), child);
    const bool found = it != children_.end();
    if (found) {
        children_.erase(it);
        // No other menu bar is promoted; the next one added takes the place.
        if (key_menu_bar_ == child) key_menu_bar_ = nullptr;
        child->Detach();
    }
    Unlock();
    return found;
}

int32 BWindow::CountChildren() const { return int32(children_.size()); }
BView* BWindow::ChildAt(int32 i) const {
    return i >= 0 && size_t(i) < children_.size() ? children_[size_t(i)] : nullptr;
}

// Searches depth first with an explicit stack, testing a view before its children. The last child
// is popped first, so of two siblings with the same name the later one is found.
BView* BWindow::FindView(const char* name) const {
    if (name == nullptr) return nullptr;
    std::vector<BView*> pending(children_.begin(), children_.end());
    while (!pending.empty()) {
        BView* view = pending.back();
        pending.pop_back();
        if (std::strcmp(view->Name(), name) == 0) return view;
        for (int32 i = 0; i < view->CountChildren(); ++i) pending.push_back(view->ChildAt(i));
    }
    return nullptr;
}

BMenuBar* BWindow::KeyMenuBar() const { return key_menu_bar_; }
BRect BWindow::Frame() const { return frame_; }
BRect BWindow::Bounds() const { return BRect(0, 0, frame_.Width(), frame_.Height()); }
const char* BWindow::Title() const { return title_.c_str(); }
window_type BWindow::Type() const { return type_; }
uint32 BWindow::Flags() const { return flags_; }
uint32 BWindow::Workspaces() const { return workspace_; }

void BWindow::ResizeTo(float width, float height) {
    kits::WindowPeer* peer = peer_;
    // A frame's width is right minus left, one less than its pixels, hence the 1; the 0.5 rounds.
    // 99 becomes 100 pixels, 99.6 becomes 101.
    const int w = int(width + 1.5f), h = int(height + 1.5f);
    kits::backend::Post([peer, w, h] { kits::backend::ResizeWindow(peer, w, h); });
}

bool BWindow::QuitRequested() { return true; }

void BWindow::Quit() {
    if (Thread() >= 0 && find_thread(nullptr) != Thread()) {
        BLooper::Quit();  // asks the window's thread, waits for it
        return;
    }
    if (IsQuitting()) return;
    // Leaving the application's list now keeps it from asking again.
    // Counted as closing until the main thread has torn the window down.
    if (be_app != nullptr && be_app->WindowQuitting({}, this)) counted_closing_ = true;
    // The window is going: the frames its surfaces showed last are done
    // with before they go (the program's drawing has stopped by now as a
    // rule: QuitRequested() ends its threads).
    kits::backend::FinishFrames(peer_);
    Hide();
    BLooper::Quit();
}

void BWindow::DispatchMessage(BMessage* message, BHandler* target) {
    if (target != this) {
        BLooper::DispatchMessage(message, target);
        return;
    }
    switch (message->what) {
        case kits::kMenuInvoked: {
            void* pointer = nullptr;
            if (message->FindPointer("item", &pointer) != B_OK) break;
            BMenuItem* item = BMenuItem::FromPointer(pointer);
            if (item != nullptr && item->Window() == this && item->IsEnabled()) item->Invoke();
            break;
        }
        case B_QUIT_REQUESTED:  // the close box, or anyone asking the window
        case kits::kAppQuitRequest:
            AnswerQuitRequest(message->what == kits::kAppQuitRequest);
            break;
        case kits::kQuitLooper:
            Quit();
            break;
        case B_WINDOW_RESIZED: {
            float width, height;
            if (message->FindFloat("width", &width) == B_OK && message->FindFloat("height", &height) == B_OK)
                ApplyResize(width, height);
            break;
        }
        default:
            BLooper::DispatchMessage(message, target);
    }
}

// From the request until the window is gone the quit is held: should a
// thread it waits for never come back (from the GL driver, say), the
// watchdog ends the process. A window that says no lets it go, and tells
// the application when the request was the application's.
void BWindow::AnswerQuitRequest(bool fromApplication) {
    if (!quit_held_) {
        quit_held_ = true;
        kits::backend::QuitBegins();
    }
    if (QuitRequested()) {
        Quit();
        return;
    }
    quit_held_ = false;
    kits::backend::QuitOver();
    if (fromApplication && be_app != nullptr) be_app->PostMessage(kits::kWindowRefusedQuit);
}

void BWindow::MessageReceived(BMessage* message) { BLooper::MessageReceived(message); }

// Left and top stay fixed. The old size is saved before frame_ changes because the children are
// given both, and an unchanged size returns early without troubling them.
void BWindow::ApplyResize(float width, float height) {
    const float oldWidth = frame_.Width(), oldHeight = frame_.Height();
    if (oldWidth == width && oldHeight == height) return;
    frame_.right = frame_.left + width;
    frame_.bottom = frame_.top + height;
    for (BView* child : children_) child->ParentResized(oldWidth, oldHeight, width, height);
}
