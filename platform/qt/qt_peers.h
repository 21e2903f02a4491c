// The Qt objects behind windows and views. Internal to platform/qt/.
#pragma once

#include <QAction>
#include <QOpenGLContext>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "interface/InterfaceDefs.h"
#include "backend/backend.h"
#include "backend/context_lock.h"
#include "backend/events.h"

namespace kits {

class ViewPeer;
class WindowPeer;

// When a GL view may present its next frame. Whether the view can be seen
// (minimised, unmapped, on another workspace, in a scratchpad: the window
// system calls it not exposed) is told to the kits (events::Exposed),
// whose drawing threads wait while it cannot be, before SwapBuffers().
//
// On Wayland a buffer swap does not wait for the compositor (swap interval
// 0); the backend paces the frames itself, as a swap interval of 1 does:
// before a frame is presented the drawing thread waits for the frame
// callback of the one before it (which Qt hands on as an update request),
// for at most a bound, so that drawing a frame overlaps the wait for the
// last one. A hidden window gets no frame callbacks at all; Qt then calls
// it not exposed, and the frame that waits is not presented: the kits'
// wait takes over, and the frame goes out at once when the view is seen
// again.
class FramePacer {
public:
    // The main thread: the compositor wants the next frame.
    void FrameDone();
    // The main thread: whether the window can be seen now.
    void SetShown(bool shown);
    // Any thread: a waiter looks again (its thread is asked to end).
    void Wake();

    // The drawing thread, before it presents a frame. With `paced`, waits
    // no longer than `bound` for the frame callback of the frame presented
    // last; a window just shown (or shown again) needs none. With
    // `held_while_unseen`, false if the window, once shown, cannot be seen
    // now (the frame is not to be presented); true otherwise, also once the
    // thread is asked to end (backend/waits.h). The first frame with
    // `held_while_unseen` waits until the window is first seen, for at most
    // `first_bound`: drawn while the window is being shown, it is the first
    // one on the screen, and no frame is presented unseen before it.
    bool BeforePresent(bool held_while_unseen, bool paced, std::chrono::steady_clock::duration bound,
                       std::chrono::steady_clock::duration first_bound);
    // The drawing thread, just before it presents a frame on Wayland.
    void Presenting();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t frames_ = 0;     // frame callbacks so far
    // Frame callbacks before the last present; none yet at first.
    std::uint64_t presented_ = UINT64_MAX;
    bool shown_ = false;
    // Until the window is first shown, its first frame waits for that; if it
    // does not come within the first bound, the frames are presented as
    // they come (the program starts drawing before that).
    bool ever_shown_ = false;
    bool first_wait_over_ = false;
    // Not seen since the last present: the next frame goes out at once.
    bool missed_ = false;
};

// The native surface of a GL view. Publishes its size in device pixels from
// the main thread, for LockGL() in any thread, and whether it can be seen,
// to its pacer and to the kits (events::Exposed).
class GLSurface : public QWindow {
public:
    explicit GLSurface(const QSurfaceFormat& format);
    std::atomic<int> pixel_width{0};
    std::atomic<int> pixel_height{0};
    int max_pixels = 32767;  // the largest side the context can draw
    // Set at creation on Wayland: swaps are paced by frame callbacks.
    bool paced = false;
    FramePacer pacer;
    // The kit window it is in, if any.
    WindowPeer* window_peer = nullptr;
    // Where the kits hear whether the view can be seen.
    events::ViewHandle events;
    // The main thread: whether the surface and its top-level window are
    // both exposed now, and the window not iconified, told to the pacer
    // and to the kits.
    // Called on the expose events of either and when the window manager
    // iconifies the window or gives it back.
    void UpdateShown();
    // The main thread, after each swap of a paced surface: asks for the
    // next frame callback, and after the surface is shown anew has the
    // window commit its own surface once too.
    void AskForNextFrame();

protected:
    bool event(QEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Publish();
    bool exposed_ = false;        // main thread
    bool commit_window_ = false;  // main thread
};

// A length in device pixels at `ratio`: at least 1, at most `limit`, for
// any ratio (NaN and infinities too).
int DevicePixels(double length, double ratio, int limit);

// The pixels a kit frame covers (inclusive, as the kits count: right − left
// + 1 wide), its edges rounded to the nearest pixel.
QRect PixelRect(const FrameRect& frame);

// The largest size, in logical pixels at `ratio`, that the top-level
// `window` or a GL surface in it may take now: in device pixels no more
// than `device_limit` a side (what X or the driver can make) nor than all
// screens together show (the X root window of the window's screen, the
// Wayland outputs' union). At least 1 x 1.
QSize LargestSize(const QWidget* window, double ratio, int device_limit);

// A top-level window: the content area that views are placed in.
class WindowPeer : public QWidget {
public:
    explicit WindowPeer(const backend::WindowDescription& window);
    ~WindowPeer() override;

    events::WindowHandle events;
    std::vector<std::unique_ptr<ViewPeer>> views;  // all of them, parents first
    float width;                                   // content size as the kits count it
    float height;                                  // (pixels − 1)
    // On X11: the window manager has iconified the window (WM_STATE
    // Iconic), or shows another virtual desktop than the window's. Some
    // keep such a window mapped, and Qt exposed.
    bool iconic = false;
    bool elsewhere = false;
    // Shaded or hidden by the manager (_NET_WM_STATE_SHADED or _HIDDEN):
    // mapped, and nothing of it seen.
    bool shaded = false;
    // The main thread, whenever the screens change: the window's maximum
    // and its GL surfaces' follow what the screens show now, and a window
    // larger than that is made smaller.
    void FollowScreens();
    // The window system told of the window's size (X11: its
    // ConfigureNotify, once Qt has taken it in). Main thread.
    void WindowSystemResized();
    // Tells the GL views whether they can be seen now.
    void UpdateShown();
    // Places every view's widget (ViewPeer::Place), parents first.
    void PlaceViews();
    // A modal alert blocks the window (main thread): it takes no input and
    // no close request meanwhile.
    bool blocked = false;

    // Main thread. From FinishFrames() on the window is going, and nothing
    // of it commits a frame again: its own surface is painted no more (its
    // update requests, exposes and paints are dropped) and its drawing
    // threads have ended. Until each of its surfaces has shown that no frame
    // callback of its is still to come or still being run, `unsettled`
    // lists them, with whether each is exposed, and `finishing` is where
    // the waiting thread hears that all have. A surface shows it by an
    // update request: Qt's Wayland windows deliver one only while no frame
    // callback is awaited, or once the awaited one has been run. One that
    // Qt called not exposed (no callback for a while) shows it by being
    // exposed again, which only its callback's coming does. One that stops
    // being exposed shows nothing: its callback is still to come.
    struct FrameFinish {
        std::mutex mutex;
        std::condition_variable answered;
        // Under mutex: the surfaces were asked (then), whether one still to
        // settle is exposed, and whether all have settled.
        bool asked = false;
        std::chrono::steady_clock::time_point when;
        bool seen = false;
        bool done = false;
    };
    struct Unsettled {
        QWindow* surface;
        bool exposed;
    };
    bool closing = false;
    std::shared_ptr<FrameFinish> finishing;
    std::vector<Unsettled> unsettled;
    // An update request came for `surface` (one of the window's, or none).
    void UpdateCame(QWindow* surface);
    // `surface` is exposed now, or not.
    void ExposeCame(QWindow* surface, bool exposed);

private:
    QSize fixed_size_;  // B_NOT_RESIZABLE: the frame's size; else invalid
    // Asks for the window's own size when the window system has it past
    // its maximum (WindowSystemResized): when the last was made, how many
    // in a row since the window was last seen within it, and whether a
    // look is due once the wait after the last is over.
    std::chrono::steady_clock::time_point asked_back_at_{};
    int asks_back_ = 0;
    bool ask_back_due_ = false;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // The top-level window's expose events: its GL views' surfaces are
    // seen only while it is exposed too.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

class ViewPeer {
public:
    ~ViewPeer();

    WindowPeer* window = nullptr;
    ViewPeer* parent = nullptr;
    std::vector<ViewPeer*> children;
    QPointer<QWidget> widget;
    FrameRect frame{};
    uint32 mode = 0;

    // GL views.
    QPointer<GLSurface> surface;
    std::unique_ptr<QOpenGLContext> context;
    ContextLock gl_lock;
    int viewport_width = -1;   // under gl_lock
    int viewport_height = -1;  // under gl_lock
    // The surface has an alpha channel the view did not ask for: it is
    // made opaque before each swap (a compositor blends by it).
    bool opaque_alpha = false;
    // How much larger than the GL view its window is (the menu bar).
    QSize window_extra;

    // Menu bars: the menus made by the last build, and whether the bar is
    // as tall as its items need (ViewDescription::fit_to_items).
    std::vector<QPointer<QObject>> built;
    bool fit_to_items = false;
    // Menu bars: each item's action made by the last build, and its mark as
    // the kit model last said it (by the snapshot or SyncItem). Main thread;
    // the items themselves are never followed here.
    struct ItemAction {
        QPointer<QAction> action;
        bool marked = false;
    };
    std::unordered_map<const BMenuItem*, ItemAction> actions;

    // Where the widget goes in its parent: the frame, but for a menu bar
    // that fits its items (as tall as they need) and a view whose top edge
    // lies in the rows of such a bar that grew (moved below it).
    QRect Placement() const;
    void Place();
    // Follows the parent's new size: the frames of this view and of its
    // children (WindowPeer::PlaceViews then places them).
    void ParentResized(float oldWidth, float oldHeight, float newWidth, float newHeight);
};

// Destroys a GL view's context (if it has one), once no thread keeps it
// current (backend/context_lock.h). Main thread.
void DestroyGLContext(ViewPeer* peer);

namespace backend {
// qt_glview.cpp, for CreateView (qt_view.cpp): a GL view's native surface
// and context, in a widget of `parent`. Main thread.
ViewPeer* CreateGLView(WindowPeer* window, QWidget* parent, const ViewDescription& view);
}  // namespace backend

}  // namespace kits
