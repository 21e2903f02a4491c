// GLView.h — BGLView, a view that OpenGL draws into.
//
// The view's context and surface exist from AttachedToWindow() on, before
// the window is first shown. LockGL() makes the context current for the
// calling thread and keeps every other thread out until UnlockGL(); it is
// counted per thread. SwapBuffers() presents the back buffer; in a thread
// made by spawn_thread it waits while the view, once seen, cannot be seen
// (its window hidden, minimised, on another workspace), until it can be
// again or another thread waits for the calling one (wait_for_thread). The
// viewport follows the surface's size in device pixels; the program sets
// none.
#pragma once

#include <memory>

#include "interface/View.h"

namespace kits {
class ViewSight;
}

// Options.
inline constexpr uint32 BGL_RGB = 0;
inline constexpr uint32 BGL_INDEX = 1;
inline constexpr uint32 BGL_SINGLE = 0;
inline constexpr uint32 BGL_DOUBLE = 2;
inline constexpr uint32 BGL_DIRECT = 0;
inline constexpr uint32 BGL_INDIRECT = 4;
inline constexpr uint32 BGL_ACCUM = 8;
inline constexpr uint32 BGL_ALPHA = 16;
inline constexpr uint32 BGL_DEPTH = 32;
inline constexpr uint32 BGL_OVERLAY = 64;
inline constexpr uint32 BGL_UNDERLAY = 128;
inline constexpr uint32 BGL_STENCIL = 512;

class BGLView : public BView {
public:
    BGLView(BRect frame, const char* name, uint32 resizingMode, uint32 mode, uint32 options);
    ~BGLView() override;

    void AttachedToWindow() override;
    void MessageReceived(BMessage* message) override;

    void LockGL();
    void UnlockGL();
    void SwapBuffers();
    void SwapBuffers(bool vSync);

    uint32 Options() const { return options_; }

private:
    void Describe(kits::backend::ViewDescription& view) const override;

    uint32 options_;
    std::shared_ptr<kits::ViewSight> sight_;
};
