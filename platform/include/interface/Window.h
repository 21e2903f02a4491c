// Window.h — BWindow, a window on screen with a looper of its own.
//
// The frame is the content area in screen coordinates (inclusive): the frame
// (100, 100, 510, 510) is 411 × 411 pixels with its top left at (100, 100).
// The window's thread starts at the first Show() and delivers messages to the
// window and its views, one at a time, with the window locked. Menu items and
// shortcuts are invoked in that thread.
//
// The close box, and a quit request from the application, call
// QuitRequested() in the window's thread with the window locked. If it says
// yes the window hides, deletes its views and menus, and its thread ends.
#pragma once

#include <string>
#include <vector>

#include "app/Looper.h"
#include "interface/InterfaceDefs.h"
#include "interface/Rect.h"

class BView;
class BMenuBar;

namespace kits {
class WindowPeer;
}

class BWindow : public BLooper {
public:
    BWindow(BRect frame, const char* title, window_type type, uint32 flags,
            uint32 workspace = B_CURRENT_WORKSPACE);
    ~BWindow() override;

    void Show();
    void Hide();
    bool IsHidden() const;

    void AddChild(BView* child);
    bool RemoveChild(BView* child);
    int32 CountChildren() const;
    BView* ChildAt(int32 index) const;
    BView* FindView(const char* name) const;
    BMenuBar* KeyMenuBar() const;

    BRect Frame() const;
    BRect Bounds() const;
    const char* Title() const;
    window_type Type() const;
    uint32 Flags() const;
    uint32 Workspaces() const;
    // Asks the window system for a new content size; the views follow once
    // the window has it.
    void ResizeTo(float width, float height);

    bool QuitRequested() override;
    void Quit() override;
    void DispatchMessage(BMessage* message, BHandler* target) override;
    void MessageReceived(BMessage* message) override;

private:
    friend class BView;

    kits::WindowPeer* Peer() const { return peer_; }

    void ApplyResize(float width, float height);
    // B_QUIT_REQUESTED, or the application's quit request to its windows.
    void AnswerQuitRequest(bool fromApplication);

    BRect frame_;
    std::string title_;
    window_type type_;
    uint32 flags_;
    uint32 workspace_;
    std::vector<BView*> children_;
    BMenuBar* key_menu_bar_ = nullptr;
    bool shown_once_ = false;
    bool counted_closing_ = false;
    bool quit_held_ = false;  // asked to quit: held until the window is gone (backend::QuitBegins)
    int32 hidden_ = 1;
    kits::WindowPeer* peer_ = nullptr;
};
