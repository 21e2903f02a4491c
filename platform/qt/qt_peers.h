// The Qt objects behind windows and views. Internal to platform/qt/.
#pragma once

#include <QOpenGLContext>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <memory>
#include <vector>

#include "interface/InterfaceDefs.h"
#include "opengl/ContextLock.h"

class BWindow;
class BView;

namespace kits {

class MessageQueue;
class ViewPeer;

// The native surface of a GL view. Publishes its size in device pixels from
// the main thread, for LockGL() in any thread.
class GLSurface : public QWindow {
public:
    explicit GLSurface(const QSurfaceFormat& format);
    std::atomic<int> pixel_width{0};
    std::atomic<int> pixel_height{0};
    int max_pixels = 32767;  // the largest side the context can draw

protected:
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Publish();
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

protected:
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

    // Menu bars: the menus made by the last build.
    std::vector<QPointer<QObject>> built;

    void Place();
    void ParentResized(float oldWidth, float oldHeight, float newWidth, float newHeight);
};

// Destroys a GL view's context (if it has one), once no thread keeps it
// current (opengl/ContextLock.h). Main thread.
void DestroyGLContext(ViewPeer* peer);

}  // namespace kits
