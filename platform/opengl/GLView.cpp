#include "opengl/GLView.h"

#include "app/Internal.h"
#include "app/ViewSight.h"
#include "backend/backend.h"
#include "backend/waits.h"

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
