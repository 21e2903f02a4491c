// GL views: a native child surface and a context that any thread may make
// current between LockGL() and UnlockGL().
#include <GL/gl.h>

#include <QEvent>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QSurfaceFormat>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <thread>

#include "opengl/GLView.h"
#include "backend/backend.h"
#include "qt/qt_peers.h"

namespace kits {

GLSurface::GLSurface(const QSurfaceFormat& format) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(format);
    // Keyboard focus stays with the window, so its shortcuts keep working.
    setFlag(Qt::WindowDoesNotAcceptFocus, true);
}

std::uint64_t FramePacer::Frames() {
    std::lock_guard lock(mutex_);
    return frames_;
}

void FramePacer::FrameDone() {
    {
        std::lock_guard lock(mutex_);
        ++frames_;
    }
    done_.notify_all();
}

void FramePacer::WaitPast(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    done_.wait_until(lock, deadline, [&] { return frames_ != seen; });
}

bool GLSurface::event(QEvent* event) {
    if (event->type() == QEvent::UpdateRequest) pacer.FrameDone();
    return QWindow::event(event);
}

// Exposed on another screen, the pixel ratio may have changed. Qt also
// sends one when the compositor stops sending frame callbacks, with the
// window no longer exposed.
void GLSurface::exposeEvent(QExposeEvent*) {
    exposed.store(isExposed());
    Publish();
}

void GLSurface::resizeEvent(QResizeEvent*) { Publish(); }

void GLSurface::Publish() {
    const qreal ratio = devicePixelRatio();
    pixel_width = int(std::lround(width() * ratio));
    pixel_height = int(std::lround(height() * ratio));
}

namespace backend {

namespace {

// The longest a swap waits for the compositor's frame callback. Those of a
// shown window come far sooner (every 17 ms at 60 Hz).
constexpr std::chrono::milliseconds kFrameWaitBound{40};
// The pace of a hidden window, which gets no frame callbacks: one swap in
// this long, about a display's refresh. A quit request is seen at most this
// long after the frame in progress.
constexpr std::chrono::milliseconds kHiddenFrameInterval{16};

bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

QSurfaceFormat FormatFor(uint32 options) {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::NoProfile);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(options & BGL_ALPHA ? 8 : 0);
    format.setDepthBufferSize(options & BGL_DEPTH ? 24 : 0);
    format.setStencilBufferSize(options & BGL_STENCIL ? 8 : 0);
    format.setSwapBehavior(options & BGL_DOUBLE ? QSurfaceFormat::DoubleBuffer : QSurfaceFormat::SingleBuffer);
    // On Wayland the kits pace the swaps themselves (FramePacer): a swap
    // that waited for the compositor could wait for ever.
    if (OnWayland()) format.setSwapInterval(0);
    return format;
}

}  // namespace

ViewPeer* CreateGLView(WindowPeer*, QWidget* parent, BGLView* view) {
    auto* peer = new ViewPeer;
    const QSurfaceFormat format = FormatFor(view->Options());
    auto* surface = new GLSurface(format);
    surface->paced = OnWayland();
    QWidget* container = QWidget::createWindowContainer(surface, parent);
    container->setFocusPolicy(Qt::NoFocus);
    container->setAccessibleName(QString::fromUtf8(view->Name()));
    const BRect frame = view->Frame();
    container->setGeometry(int(std::lround(frame.left)), int(std::lround(frame.top)),
                           int(std::lround(frame.Width())) + 1, int(std::lround(frame.Height())) + 1);
    // Native surfaces now, so that the context can be made current before
    // the window is first shown.
    surface->create();
    surface->setGeometry(0, 0, container->width(), container->height());
    peer->widget = container;
    peer->surface = surface;
    peer->context = std::make_unique<QOpenGLContext>();
    peer->context->setFormat(format);
    peer->context->create();
    // Qt's Wayland windows get an alpha channel whatever was asked for (for
    // window decorations with shadows), and the compositor blends by it.
    peer->opaque_alpha = !(view->Options() & BGL_ALPHA) && peer->context->format().alphaBufferSize() > 0 && OnWayland();
    const qreal ratio = surface->devicePixelRatio();
    surface->pixel_width = int(std::lround(container->width() * ratio));
    surface->pixel_height = int(std::lround(container->height() * ratio));
    return peer;
}

void LockGL(ViewPeer* peer) {
    if (peer->gl_lock.Lock() != 1) return;
    GLSurface* surface = peer->surface.data();
    if (surface == nullptr || !peer->context) return;
    peer->context->makeCurrent(surface);
    // The program sets no viewport: keep it the surface's size.
    const int width = surface->pixel_width, height = surface->pixel_height;
    if (width != peer->viewport_width || height != peer->viewport_height) {
        glViewport(0, 0, width, height);
        peer->viewport_width = width;
        peer->viewport_height = height;
    }
}

void UnlockGL(ViewPeer* peer) {
    if (peer->gl_lock.Depth() == 1 && peer->context) peer->context->doneCurrent();
    peer->gl_lock.Unlock();
}

namespace {

// Sets the alpha channel of the whole back buffer to one, leaving every
// other piece of GL state as it was.
void MakeOpaque() {
    GLfloat clear[4];
    GLboolean mask[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    if (scissor) glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    if (scissor) glEnable(GL_SCISSOR_TEST);
}

}  // namespace

void SwapBuffers(ViewPeer* peer) {
    GLSurface* surface = peer->surface.data();
    if (surface == nullptr || !peer->context) return;
    if (peer->opaque_alpha) MakeOpaque();
    if (!surface->paced) {
        peer->context->swapBuffers(surface);
        return;
    }
    const std::uint64_t seen = surface->pacer.Frames();
    const bool exposed = surface->exposed.load();
    peer->context->swapBuffers(surface);
    // The update request comes with the frame callback of this swap.
    QPointer<GLSurface> target(surface);
    Post([target] {
        if (target) target->requestUpdate();
    });
    const auto now = std::chrono::steady_clock::now();
    if (exposed) {
        surface->pacer.WaitPast(seen, now + kFrameWaitBound);
    } else {
        // Qt hands on update requests of a hidden window without frame
        // callbacks: only the clock paces it, one frame an interval.
        std::this_thread::sleep_until(std::max(now, surface->last_wake + kHiddenFrameInterval));
    }
    surface->last_wake = std::chrono::steady_clock::now();
}

}  // namespace backend
}  // namespace kits
