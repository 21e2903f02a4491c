// The Qt objects behind windows and views. Internal to platform/qt/.
#pragma once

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
#include <vector>

#include "interface/InterfaceDefs.h"
#include "backend/context_lock.h"

class BWindow;
class BView;

namespace kits {

class MessageQueue;
class ViewPeer;

// Frames as the compositor asks for them. On Wayland a buffer swap does not
// wait for the compositor (swap interval 0); the drawing thread waits here
// instead, after its swap, until the compositor's frame callback (which Qt
// hands on as an update request) or for at most a bound. A hidden window
// gets no frame callbacks at all (Qt then calls it not exposed): it draws
// at about a display's refresh rate, on timed waits alone. Either way the
// drawing thread never waits long, and always sees a quit request.
class FramePacer {
public:
    std::uint64_t Frames();
    // The main thread: the compositor wants the next frame.
    void FrameDone();
    // Waits until FrameDone() was called after Frames() returned `seen`, or
    // until `deadline`.
    void WaitPast(std::uint64_t seen, std::chrono::steady_clock::time_point deadline);

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::uint64_t frames_ = 0;
};

// The native surface of a GL view. Publishes its size in device pixels from
// the main thread, for LockGL() in any thread.
class GLSurface : public QWindow {
public:
    explicit GLSurface(const QSurfaceFormat& format);
    std::atomic<int> pixel_width{0};
    std::atomic<int> pixel_height{0};
    int max_pixels = 32767;  // the largest side the context can draw
    // Set at creation on Wayland: swaps are paced by frame callbacks.
    bool paced = false;
    FramePacer pacer;
    // Whether the compositor shows it (frame callbacks come), for the
    // drawing thread; kept by the main thread.
    std::atomic<bool> exposed{false};
    // When the drawing thread last went on from a swap (its own).
    std::chrono::steady_clock::time_point last_wake{};
    // The main thread, after each swap of a paced surface: asks for the
    // next frame callback, and after the surface is shown anew has the
    // window commit its own surface once too.
    void FrameSwapped();

protected:
    bool event(QEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Publish();
    bool commit_window_ = false;  // main thread
};

// A length in device pixels at `ratio`: at least 1, at most `limit`, for
// any ratio (NaN and infinities too).
int DevicePixels(double length, double ratio, int limit);

// A top-level window: the content area that views are placed in.
class WindowPeer : public QWidget {
public:
    WindowPeer(BWindow* window, std::shared_ptr<MessageQueue> queue);
    ~WindowPeer() override;

    std::shared_ptr<MessageQueue> queue;
    std::vector<std::unique_ptr<ViewPeer>> views;  // all of them, parents first
    float width;                                   // content size as the kits count it
    float height;                                  // (pixels − 1)
    // A modal alert blocks the window (main thread): it takes no input and
    // no close request meanwhile.
    bool blocked = false;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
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

    // Menu bars: the menus made by the last build.
    std::vector<QPointer<QObject>> built;

    void Place();
    void ParentResized(float oldWidth, float oldHeight, float newWidth, float newHeight);
};

// Destroys a GL view's context (if it has one), once no thread keeps it
// current (backend/context_lock.h). Main thread.
void DestroyGLContext(ViewPeer* peer);

}  // namespace kits
