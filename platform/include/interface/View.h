// View.h — BView, a rectangle of a window that handles messages.
//
// A view belongs to its window's looper once added: its messages arrive in
// the window's thread with the window locked. AddChild() runs the child's
// AttachedToWindow() before it returns. The resizing mode says how the frame
// follows its parent's size. Deleting a view deletes its children.
#pragma once

#include <vector>

#include "app/Handler.h"
#include "interface/InterfaceDefs.h"
#include "interface/Rect.h"
#include "support/Badge.h"

class BWindow;

namespace kits {
class ViewPeer;
namespace backend {
struct ViewDescription;
}
}  // namespace kits

class BView : public BHandler {
public:
    BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    ~BView() override;

    virtual void AttachedToWindow();
    virtual void DetachedFromWindow();
    virtual void FrameResized(float newWidth, float newHeight);
    void MessageReceived(BMessage* message) override;

    void AddChild(BView* child);
    bool RemoveChild(BView* child);
    int32 CountChildren() const;
    BView* ChildAt(int32 index) const;
    BView* Parent() const;
    BWindow* Window() const;

    BRect Frame() const;
    BRect Bounds() const;
    uint32 ResizingMode() const;
    uint32 Flags() const;

    // The view's on-screen peer. The kits' own.
    kits::ViewPeer* Peer(kits::Badge<kits::Internal>) const { return peer_; }

private:
    friend class BWindow;

    // What the backend is told of the view beyond its name, frame and
    // resizing mode, which Attach() fills in: a menu bar's or a GL view's
    // own (the kits' own views override it).
    virtual void Describe(kits::backend::ViewDescription& view) const;

    // Attaches this view (and its children) to a window: peer first, then
    // the hook, parents before children.
    void Attach(BWindow* window);
    void Detach();
    // Applies a parent resize to the frame and the children's frames.
    void ParentResized(float oldWidth, float oldHeight, float newWidth, float newHeight);

    BRect frame_;
    uint32 resizing_mode_;
    uint32 flags_;
    BWindow* window_ = nullptr;
    BView* parent_ = nullptr;
    std::vector<BView*> children_;
    kits::ViewPeer* peer_ = nullptr;
};
