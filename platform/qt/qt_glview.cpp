// GL views: a native child surface and a context that any thread may make
// current between LockGL() and UnlockGL().
#include <GL/gl.h>

#include <QExposeEvent>
#include <QResizeEvent>
#include <QSurfaceFormat>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>

#include "kernel/Waits.h"
#include "opengl/GLView.h"
#include "backend/backend.h"
#include "qt/qt_internal.h"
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
    pixel_width = DevicePixels(width(), ratio, max_pixels);
    pixel_height = DevicePixels(height(), ratio, max_pixels);
}

int DevicePixels(double length, double ratio, int limit) {
    const double pixels = std::round(length * ratio);
    if (!(pixels >= 1)) return 1;  // also NaN
    return pixels >= double(limit) ? limit : int(pixels);
}

namespace {

// The view whose context the calling thread keeps current after its last
// UnlockGL(), if any (see opengl/ContextLock.h). Let go when the thread ends.
struct KeptContext {
    ViewPeer* peer = nullptr;
    ~KeptContext();
};
thread_local KeptContext t_kept;

// Makes the view's context not current in the calling thread. Runs under
// the view's gl_lock mutex.
void Release(ViewPeer* peer) {
    if (peer->context) peer->context->doneCurrent();
    if (t_kept.peer == peer) t_kept.peer = nullptr;
}

// Lets go of the context this thread keeps: always, or only if another
// thread is asking for it.
void LetGoKept(bool always) {
    if (ViewPeer* peer = t_kept.peer) peer->gl_lock.LetGo(always, [peer] { Release(peer); });
}

KeptContext::~KeptContext() { LetGoKept(true); }

// Before the thread waits in the kits: a long wait lets go, a short one only
// if someone asks.
void BeforeWaiting(bool long_wait) { LetGoKept(long_wait); }

}  // namespace

void DestroyGLContext(ViewPeer* peer) {
    if (!peer->context) return;
    peer->gl_lock.WaitUntilNotKept([peer] { Release(peer); });
    peer->context.reset();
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

// The largest drawable side the context can draw: its viewport, texture
// and renderbuffer limits, and X's own. With the context current.
int DrawableLimit() {
    GLint viewport[2] = {INT_MAX, INT_MAX};
    GLint texture = INT_MAX, renderbuffer = INT_MAX;
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    // Known to GL 3.0 and framebuffer objects; an older context leaves it.
    constexpr GLenum kMaxRenderbufferSize = 0x84E8;
    glGetIntegerv(kMaxRenderbufferSize, &renderbuffer);
    while (glGetError() != GL_NO_ERROR) {
    }
    int limit = 32767;
    for (GLint value : {viewport[0], viewport[1], texture, renderbuffer})
        if (value > 0) limit = std::min(limit, int(value));
    return limit;
}

}  // namespace

ViewPeer* CreateGLView(WindowPeer* window, QWidget* parent, BGLView* view) {
    // The driver's complaints while the context is made are kept aside: if
    // there is none to be had, the reason is the one line.
    QuietStart quiet;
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
    // No context, or one that cannot draw on the view's surface: the
    // program would draw nothing for ever.
    if (!peer->context->create() || !peer->context->makeCurrent(surface) || glGetString(GL_VERSION) == nullptr)
        CannotStart("no OpenGL context with the view's options (RGB, depth, double buffer)");
    const int limit = DrawableLimit();
    peer->context->doneCurrent();
    // Neither the surface nor its window may grow past what the driver can
    // draw, in device pixels, whatever the scale factor.
    const qreal ratio = surface->devicePixelRatio();
    const int logical = std::max(1, int(std::floor(double(limit) / ratio)));
    surface->max_pixels = limit;
    surface->setMaximumSize(QSize(logical, logical));
    container->setMaximumSize(logical, logical);
    if (window != nullptr) {
        const int extraWidth = std::max(0, window->QWidget::width() - container->width());
        const int extraHeight = std::max(0, window->QWidget::height() - container->height());
        const QSize most = window->maximumSize();
        window->setMaximumSize(std::min(most.width(), logical + extraWidth),
                               std::min(most.height(), logical + extraHeight));
    }
    surface->pixel_width = DevicePixels(container->width(), ratio, limit);
    surface->pixel_height = DevicePixels(container->height(), ratio, limit);
    return peer;
}

void LockGL(ViewPeer* peer) {
    // Making this context current would silently take another one this
    // thread keeps out of it.
    if (t_kept.peer != nullptr && t_kept.peer != peer) LetGoKept(true);
    const ContextLock::Taken taken = peer->gl_lock.Lock([peer] { Release(peer); });
    if (taken == ContextLock::Taken::Nested) return;
    GLSurface* surface = peer->surface.data();
    if (surface == nullptr || !peer->context) return;
    // A context this thread kept is still current (unless something outside
    // the kits made another one current here meanwhile).
    if (taken == ContextLock::Taken::NotCurrent || QOpenGLContext::currentContext() != peer->context.get())
        peer->context->makeCurrent(surface);
    // The program sets no viewport: keep it the surface's size.
    const int width = surface->pixel_width, height = surface->pixel_height;
    if (width != peer->viewport_width || height != peer->viewport_height) {
        glViewport(0, 0, width, height);
        peer->viewport_width = width;
        peer->viewport_height = height;
    }
}

// The program's own threads keep the context current after their last
// UnlockGL() while nobody else waits for it: they come back for it every
// frame, and every wait they make in the kits lets it go when asked. The
// main thread and threads the kits did not make release it at once.
void UnlockGL(ViewPeer* peer) {
    const bool keep = InSpawnedThread() && peer->context;
    bool released = false;
    const int32 left = peer->gl_lock.Unlock(keep, [&] {
        released = true;
        Release(peer);
    });
    if (left == 0 && keep && !released) {
        t_kept.peer = peer;
        SetWaitHook(&BeforeWaiting);
    }
}

void SwapBuffers(ViewPeer* peer) {
    GLSurface* surface = peer->surface.data();
    if (surface != nullptr && peer->context) peer->context->swapBuffers(surface);
}

}  // namespace backend
}  // namespace kits
