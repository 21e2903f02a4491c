#include "opengl/GLView.h"

#include "app/Internal.h"
#include "backend/backend.h"

BGLView::BGLView(BRect frame, const char* name, uint32 resizingMode, uint32 mode, uint32 options)
    : BView(frame, name, resizingMode, mode), options_(options) {}

BGLView::~BGLView() = default;

void BGLView::AttachedToWindow() { BView::AttachedToWindow(); }
void BGLView::MessageReceived(BMessage* message) { BView::MessageReceived(message); }

void BGLView::LockGL() {
    if (kits::ViewPeer* peer = Peer(kits::Internal::Key())) kits::backend::LockGL(peer);
}

void BGLView::UnlockGL() {
    if (kits::ViewPeer* peer = Peer(kits::Internal::Key())) kits::backend::UnlockGL(peer);
}

void BGLView::SwapBuffers() {
    if (kits::ViewPeer* peer = Peer(kits::Internal::Key())) kits::backend::SwapBuffers(peer);
}

void BGLView::SwapBuffers(bool) { SwapBuffers(); }
