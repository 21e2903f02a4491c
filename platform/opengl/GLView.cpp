#include "opengl/GLView.h"

#include "app/Internal.h"
#include "backend/backend.h"
#include "backend/waits.h"
#include "opengl/ViewSight.h"

namespace kits {

void ViewSight::Set(bool seen) {
    {
        std::lock_guard lock(mutex_);
        if (seen_ == seen) return;
        seen_ = seen;
        if (seen) ever_seen_ = true;
        unseen_ = ever_seen_ && !seen_;
    }
    changed_.notify_all();
}

void ViewSight::Wake(void* sight) {
    auto* self = static_cast<ViewSight*>(sight);
    // Taken and let go, so that a waiter between its look and its wait
    // cannot miss the notification.
    { std::lock_guard lock(self->mutex_); }
    self->changed_.notify_all();
}

void ViewSight::WaitUntilSeen() {
    if (!unseen_) return;
    const EndWatch watch(&ViewSight::Wake, this);
    std::unique_lock lock(mutex_);
    // The wait hook finds nothing to let go: the thread holds the view's GL
    // lock, so it keeps no context (LockGL let go of any other).
    Wait(changed_, lock, [this] { return seen_ || !ever_seen_ || AskedToEnd(); });
}

}  // namespace kits

BGLView::BGLView(BRect frame, const char* name, uint32 resizingMode, uint32 mode, uint32 options)
    : BView(frame, name, resizingMode, mode), options_(options), sight_(std::make_shared<kits::ViewSight>()) {}

BGLView::~BGLView() = default;

void BGLView::AttachedToWindow() { BView::AttachedToWindow(); }
void BGLView::MessageReceived(BMessage* message) { BView::MessageReceived(message); }

void BGLView::Describe(kits::backend::ViewDescription& view) const {
    view.kind = kits::backend::ViewKind::kGL;
    view.gl.alpha = (options_ & BGL_ALPHA) != 0;
    view.gl.depth = (options_ & BGL_DEPTH) != 0;
    view.gl.stencil = (options_ & BGL_STENCIL) != 0;
    view.gl.double_buffer = (options_ & BGL_DOUBLE) != 0;
    view.events = sight_;
}

void BGLView::LockGL() {
    if (kits::ViewPeer* peer = Peer(kits::Internal::Key())) kits::backend::LockGL(peer);
}

void BGLView::UnlockGL() {
    if (kits::ViewPeer* peer = Peer(kits::Internal::Key())) kits::backend::UnlockGL(peer);
}

// Only a thread that a join can let out waits while the view cannot be
// seen: one made by spawn_thread. The main thread, which hears of the view
// being seen again, never does, nor a thread the kits did not make.
void BGLView::SwapBuffers() {
    kits::ViewPeer* peer = Peer(kits::Internal::Key());
    if (peer == nullptr) return;
    const bool held = kits::InSpawnedThread() && !kits::backend::InMainThread();
    for (;;) {
        if (held) sight_->WaitUntilSeen();
        if (kits::backend::SwapBuffers(peer, held)) return;
    }
}

void BGLView::SwapBuffers(bool) { SwapBuffers(); }
