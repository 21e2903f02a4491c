// GL views: a native child surface and its context, made together, and
// how their frames are paced and presented (the context's lock across
// threads is qt_glcontext.cpp's).
#include <GL/gl.h>

#include <QEvent>
#include <QExposeEvent>
#include <QResizeEvent>
#include <QSurfaceFormat>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "backend/backend.h"
#include "backend/events.h"
#include "backend/waits.h"
#include "qt/qt_internal.h"
#include "qt/qt_peers.h"
#include "qt/qt_state.h"

namespace kits {

GLSurface::GLSurface(const QSurfaceFormat& format) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(format);
    // Keyboard focus stays with the window, so its shortcuts keep working.
    setFlag(Qt::WindowDoesNotAcceptFocus, true);
}

void FramePacer::FrameDone() {
    {
        std::lock_guard lock(mutex_);
        ++frames_;
    }
    changed_.notify_all();
}

void FramePacer::SetShown(bool shown) {
    {
        std::lock_guard lock(mutex_);
        if (shown_ == shown) return;
        shown_ = shown;
        if (shown) ever_shown_ = true;
        if (!shown) missed_ = true;
    }
    changed_.notify_all();
}

void FramePacer::Wake() {
    // Taken and let go, so that a waiter between its look and its wait
    // cannot miss the notification.
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

bool FramePacer::BeforePresent(bool held_while_unseen, bool paced, std::chrono::steady_clock::duration bound,
                               std::chrono::steady_clock::duration first_bound) {
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = now + bound;
    std::unique_lock lock(mutex_);
    // The first frame: the window is still being shown (its thread draws
    // from the start, before the map). It goes out once the window can be
    // seen, so that the first frame presented is the first one seen and
    // its drawing overlaps the show.
    if (held_while_unseen && !ever_shown_ && !first_wait_over_) {
        changed_.wait_until(lock, now + first_bound, [&] { return shown_ || AskedToEnd(); });
        first_wait_over_ = true;
        if (AskedToEnd() || shown_) return true;
    }
    for (;;) {
        if (AskedToEnd()) return true;
        // Not seen: the kits wait until it is, then call again.
        if (!shown_ && ever_shown_ && held_while_unseen) return false;
        // Shown again: the frame goes out at once. (On Wayland the callback
        // that shows it comes as an expose, not as an update request.)
        if (shown_ && std::exchange(missed_, false)) return true;
        if (!paced || frames_ != presented_) return true;
        const bool was_shown = shown_;
        const bool woken = changed_.wait_until(lock, deadline, [&] {
            return frames_ != presented_ || shown_ != was_shown || AskedToEnd();
        });
        // Shown (for the first time, or again): the frame goes out at once.
        if (!woken || shown_) return true;
    }
}

void FramePacer::Presenting() {
    std::lock_guard lock(mutex_);
    presented_ = frames_;
    missed_ = false;
}

bool GLSurface::event(QEvent* event) {
    if (event->type() == QEvent::UpdateRequest) {
        pacer.FrameDone();
        if (window_peer != nullptr) window_peer->UpdateCame(this);
    }
    return QWindow::event(event);
}

// Exposed on another screen, the pixel ratio may have changed. On Wayland
// Qt also sends one when the compositor stops sending frame callbacks, with
// the window no longer exposed, and another when they come again.
void GLSurface::exposeEvent(QExposeEvent*) {
    if (isExposed() && !exposed_) commit_window_ = true;
    exposed_ = isExposed();
    Publish();
    UpdateShown();
    if (window_peer != nullptr) window_peer->ExposeCame(this, exposed_);
}

void GLSurface::UpdateShown() {
    // A child surface of an unmapped window (on X11, minimised or on another
    // workspace) is still exposed by itself.
    const QWindow* top = this;
    while (top->parent() != nullptr) top = top->parent();
    const bool put_away = window_peer != nullptr && (window_peer->iconic || window_peer->elsewhere || window_peer->shaded);
    const bool shown = isExposed() && top->isExposed() && !put_away;
    // The kits hear of a hide before the pacer and of a show after it: a
    // drawing thread the pacer turns away finds the kits' wait, and one the
    // kits let go finds the pacer shown.
    if (shown) pacer.SetShown(true);
    events::Exposed(events, shown);
    if (!shown) pacer.SetShown(false);
}

// A compositor may take no notice of a subsurface's frames until its
// window's own surface is committed after them: weston, whose screen then
// keeps showing the window without the view (the toolkit's window colour)
// until something else makes it draw anew, a pointer's move or a key. The
// window's surface is committed once after the view's first frame shown.
void GLSurface::AskForNextFrame() {
    requestUpdate();
    if (!commit_window_) return;
    commit_window_ = false;
    if (QWindow* window = parent()) window->requestUpdate();
}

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

namespace backend {

namespace {

// The longest the first frame waits for its window to be first seen: the
// show itself, the window manager's mapping and the expose (the start's
// bound for a display that does not answer). A window not shown by then (a
// program that shows it later, or never, or a window manager that does not
// map it) gets its frames as they come.
constexpr std::chrono::milliseconds kFirstShowBound{5000};

// The longest a frame waits for the compositor's frame callback of the one
// before it while the window is shown. Those come once a refresh (every
// 17 ms at 60 Hz); Qt calls a window that gets none for 100 ms not exposed,
// and then the frame waits until it is shown again. So the bound only
// matters where those verdicts are switched off, or an update request is
// lost.
constexpr std::chrono::milliseconds kFrameWaitBound{200};

QSurfaceFormat FormatFor(const GLOptions& options) {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::NoProfile);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(options.alpha ? 8 : 0);
    format.setDepthBufferSize(options.depth ? 24 : 0);
    format.setStencilBufferSize(options.stencil ? 8 : 0);
    format.setSwapBehavior(options.double_buffer ? QSurfaceFormat::DoubleBuffer : QSurfaceFormat::SingleBuffer);
    // On Wayland the kits pace the swaps themselves (FramePacer): a swap
    // that waited for the compositor could wait for ever.
    if (ChosenDisplay().paced_swaps) format.setSwapInterval(0);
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

// The view's native surface in a container widget of `parent`, made
// native now, so that the context can be made current before the window is
// first shown; made no larger than the screens show from the start: a
// surface made larger keeps its first buffers' size on Wayland (gigabytes
// at a large scale factor) until the driver's limit (BoundToDriver) is
// known.
void MakeSurface(ViewPeer* peer, WindowPeer* window, QWidget* parent, const ViewDescription& view,
                 const QSurfaceFormat& format) {
    auto* surface = new GLSurface(format);
    surface->paced = ChosenDisplay().paced_swaps;
    surface->window_peer = window;
    surface->events = view.events;
    QWidget* container = QWidget::createWindowContainer(surface, parent);
    container->setFocusPolicy(Qt::NoFocus);
    container->setAccessibleName(QString::fromStdString(view.name));
    const FrameRect& frame = view.frame;
    const QSize screens = LargestSize(window, surface->devicePixelRatio(), 32767);
    surface->setMaximumSize(screens);
    container->setMaximumSize(screens);
    container->setGeometry(int(std::lround(frame.left)), int(std::lround(frame.top)),
                           std::min(int(std::lround(frame.right - frame.left)) + 1, screens.width()),
                           std::min(int(std::lround(frame.bottom - frame.top)) + 1, screens.height()));
    surface->create();
    surface->setGeometry(0, 0, container->width(), container->height());
    peer->widget = container;
    peer->surface = surface;
}

// The view's context, tried on its surface; returns the largest side it can
// draw. No context, or one that cannot draw on the view's surface, ends the
// start: the program would draw nothing for ever.
int MakeContext(ViewPeer* peer, const GLOptions& options, const QSurfaceFormat& format) {
    peer->context = std::make_unique<QOpenGLContext>();
    peer->context->setFormat(format);
    if (!peer->context->create() || !peer->context->makeCurrent(peer->surface.data()) ||
        glGetString(GL_VERSION) == nullptr)
        CannotStart("no OpenGL context with the view's options (RGB, depth, double buffer)");
    // Qt's Wayland windows get an alpha channel whatever was asked for (for
    // window decorations with shadows), and the compositor blends by it.
    peer->opaque_alpha =
        !options.alpha && peer->context->format().alphaBufferSize() > 0 && ChosenDisplay().surfaces_have_alpha;
    const int limit = DrawableLimit();
    peer->context->doneCurrent();
    return limit;
}

// Neither the surface nor its window may grow past what the driver can
// draw (`limit`) nor past what the screens show, in device pixels, whatever
// the scale factor (WindowPeer::FollowScreens, once the view is the
// window's).
void BoundToDriver(ViewPeer* peer, WindowPeer* window, int limit) {
    GLSurface* surface = peer->surface.data();
    QWidget* container = peer->widget.data();
    const qreal ratio = surface->devicePixelRatio();
    surface->max_pixels = limit;
    surface->setMaximumSize(LargestSize(window, ratio, limit));
    container->setMaximumSize(surface->maximumSize());
    if (window != nullptr)
        peer->window_extra = QSize(std::max(0, window->QWidget::width() - container->width()),
                                   std::max(0, window->QWidget::height() - container->height()));
    surface->pixel_width = DevicePixels(container->width(), ratio, limit);
    surface->pixel_height = DevicePixels(container->height(), ratio, limit);
}

}  // namespace

ViewPeer* CreateGLView(WindowPeer* window, QWidget* parent, const ViewDescription& view) {
    // The driver's complaints while the context is made are kept aside: if
    // there is none to be had, the reason is the one line.
    QuietStart quiet;
    auto* peer = new ViewPeer;
    const QSurfaceFormat format = FormatFor(view.gl);
    MakeSurface(peer, window, parent, view, format);
    BoundToDriver(peer, window, MakeContext(peer, view.gl, format));
    return peer;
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

bool SwapBuffers(ViewPeer* peer, bool held_while_unseen) {
    GLSurface* surface = peer->surface.data();
    if (surface == nullptr || !peer->context) return true;
    // The pacing wait holds the view's lock: this thread keeps no context
    // then (LockGL let go of any other), so no wait hook is called.
    {
        const EndWatch watch([](void* pacer) { static_cast<FramePacer*>(pacer)->Wake(); }, &surface->pacer);
        if (!surface->pacer.BeforePresent(held_while_unseen, surface->paced, kFrameWaitBound, kFirstShowBound))
            return false;
    }
    if (peer->opaque_alpha) MakeOpaque();
    if (!surface->paced) {
        peer->context->swapBuffers(surface);
        process::SwapReturned();
        return true;
    }
    surface->pacer.Presenting();
    peer->context->swapBuffers(surface);
    DriverReturned();
    // The update request comes with the frame callback of this swap.
    QPointer<GLSurface> target(surface);
    Post([target] {
        if (target) target->AskForNextFrame();
    });
    process::SwapReturned();
    return true;
}

}  // namespace backend
}  // namespace kits
