/*
 * Keeps the tree of views and ties it to a window and to the backend's peers. Attaching runs from
 * parent to child, since a child's peer is created under its parent's; detaching runs from child
 * to parent. A resize travels down the same tree, each view working out its frame from its
 * parent's old and new size.
 */
#include "interface/View.h"

#include <algorithm>

#include "interface/Window.h"
#include "backend/backend.h"

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BHandler(name), frame_(frame), resizing_mode_(resizingMode), flags_(flags) {}

BView::~BView() {
    // Detaches the whole subtree while the children still exist. Derived parts of this view are
    // already destroyed, so its own DetachedFromWindow() override does not run from here.
    if (parent_ != nullptr)
        parent_->RemoveChild(this);
    else if (window_ != nullptr)
        window_->RemoveChild(this);
    while (!children_.empty()) {
        BView* child = children_.back();
        children_.pop_back();
        // With both links cleared, the child's destructor does not try to remove itself from this
        // view or the window.
        child->parent_ = nullptr;
        child->window_ = nullptr;
        delete child;
    }
}

void BView::Describe(kits::backend::ViewDescription&) const {}

void BView::AttachedToWindow() {}
void BView::DetachedFromWindow() {}
void BView::FrameResized(float, float) {}
void BView::MessageReceived(BMessage* message) { BHandler::MessageReceived(message); }

void BView::AddChild(BView* child) {
    // A child that already has a parent or window is silently ignored, because it can have one
    // owner only.
    if (child == nullptr || child->parent_ != nullptr || child->window_ != nullptr) return;
    child->parent_ = this;
    children_.push_back(child);
    if (window_ != nullptr) child->Attach(window_);
}

bool BView::RemoveChild(BView* child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return false;
    children_.erase(it);
    // Detached before parent_ is cleared, so the hook can still use Parent(). The caller owns the
    // child afterwards.
    if (child->window_ != nullptr) child->Detach();
    child->parent_ = nullptr;
    return true;
}

int32 BView::CountChildren() const { return int32(children_.size()); }
BView* BView::ChildAt(int32 i) const {
    return i >= 0 && size_t(i) < children_.size() ? children_[size_t(i)] : nullptr;
}
BView* BView::Parent() const { return parent_; }
BWindow* BView::Window() const { return window_; }
BRect BView::Frame() const { return frame_; }
BRect BView::Bounds() const { return BRect(0, 0, frame_.Width(), frame_.Height()); }
uint32 BView::ResizingMode() const { return resizing_mode_; }
uint32 BView::Flags() const { return flags_; }

void BView::Attach(BWindow* window) {
    window_ = window;
    window->AddHandler(this);
    SetNextHandler(parent_ != nullptr ? static_cast<BHandler*>(parent_) : window);
    if (kits::WindowPeer* windowPeer = window->Peer()) {
        kits::ViewPeer* parentPeer = parent_ != nullptr ? parent_->peer_ : nullptr;
        // Described here, under the window's lock (a menu bar's snapshot too).
        kits::backend::ViewDescription view;
        view.name = Name();
        view.frame = {frame_.left, frame_.top, frame_.right, frame_.bottom};
        view.resizing_mode = resizing_mode_;
        Describe(view);
        // The closure uses locals by reference and sets peer_, so it must have run before Call()
        // returns.
        kits::backend::Call([&] { peer_ = kits::backend::CreateView(windowPeer, parentPeer, view); });
    }
    AttachedToWindow();
    for (BView* child : children_) child->Attach(window);
}

void BView::Detach() {
    for (BView* child : children_) child->Detach();
    // The hook runs while the window and peer are still set.
    DetachedFromWindow();
    if (peer_ != nullptr) {
        // The closure gets the peer by value, not this, as the view may be deleted before it runs.
        kits::ViewPeer* peer = peer_;
        peer_ = nullptr;
        kits::backend::Post([peer] { kits::backend::DestroyView(peer); });
    }
    if (window_ != nullptr) window_->RemoveHandler(this);
    SetNextHandler(nullptr);
    window_ = nullptr;
}

void BView::ParentResized(float oldWidth, float oldHeight, float newWidth, float newHeight) {
    const float ownWidth = frame_.Width(), ownHeight = frame_.Height();
    const kits::FrameRect f = kits::FollowResize({frame_.left, frame_.top, frame_.right, frame_.bottom},
                                                 resizing_mode_, oldWidth, oldHeight, newWidth, newHeight);
    frame_ = BRect(f.left, f.top, f.right, f.bottom);
    // A view that only moved stops here, since its children's frames are relative to it. If the
    // parent grows from 100 to 150 and only the right edge follows, 10–90 becomes 10–140, and the
    // children see 80 become 130.
    if (frame_.Width() == ownWidth && frame_.Height() == ownHeight) return;
    for (BView* child : children_) child->ParentResized(ownWidth, ownHeight, frame_.Width(), frame_.Height());
    FrameResized(frame_.Width(), frame_.Height());
}
