// GL views: a native child surface and a context that any thread may make
// current between LockGL() and UnlockGL().
#include <GL/gl.h>

#include <QExposeEvent>
#include <QResizeEvent>
#include <QSurfaceFormat>
#include <QWidget>

#include <cmath>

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

// Exposed on another screen, the pixel ratio may have changed.
void GLSurface::exposeEvent(QExposeEvent*) { Publish(); }

void GLSurface::resizeEvent(QResizeEvent*) { Publish(); }

void GLSurface::Publish() {
    const qreal ratio = devicePixelRatio();
    pixel_width = int(std::lround(width() * ratio));
    pixel_height = int(std::lround(height() * ratio));
}

namespace backend {

namespace {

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
    return format;
}

}  // namespace

ViewPeer* CreateGLView(WindowPeer*, QWidget* parent, BGLView* view) {
    auto* peer = new ViewPeer;
    const QSurfaceFormat format = FormatFor(view->Options());
    auto* surface = new GLSurface(format);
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

void SwapBuffers(ViewPeer* peer) {
    GLSurface* surface = peer->surface.data();
    if (surface != nullptr && peer->context) peer->context->swapBuffers(surface);
}

}  // namespace backend
}  // namespace kits
