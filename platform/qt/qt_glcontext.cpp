// GL views' contexts across threads: the GL lock, and the context a drawing
// thread keeps current after its last UnlockGL() (backend/context_lock.h).
#include <GL/gl.h>

#include <QOpenGLContext>

#include "backend/backend.h"
#include "backend/waits.h"
#include "qt/qt_internal.h"
#include "qt/qt_peers.h"

namespace kits {

namespace {

// What the calling thread keeps between its GL calls. Let go when the
// thread ends.
struct GLThread {
    // The view whose context the thread keeps current after its last
    // UnlockGL(), if any.
    ViewPeer* kept = nullptr;
    // Whether the thread's GL calls, from its LockGL() to its last
    // UnlockGL(), are a step of the start (the first frames, which wait on
    // the display as much as on the driver).
    bool start_step = false;
    ~GLThread();
};
thread_local GLThread t_gl;

// Makes the view's context not current in the calling thread. Runs under
// the view's gl_lock mutex.
void Release(ViewPeer* peer) {
    if (peer->context) peer->context->doneCurrent();
    if (t_gl.kept == peer) t_gl.kept = nullptr;
}

// Lets go of the context this thread keeps: always, or only if another
// thread is asking for it.
void LetGoKept(bool always) {
    if (ViewPeer* peer = t_gl.kept) peer->gl_lock.LetGo(always, [peer] { Release(peer); });
}

GLThread::~GLThread() { LetGoKept(true); }

// Before the thread waits in the kits: a long wait lets go, a short one only
// if someone asks.
void BeforeWaiting(bool long_wait) { LetGoKept(long_wait); }

// Tells the watchdog that the calling thread came back from the driver.
struct Returned {
    ~Returned() { backend::DriverReturned(); }
};

}  // namespace

void DestroyGLContext(ViewPeer* peer) {
    if (!peer->context) return;
    peer->gl_lock.WaitUntilNotKept([peer] { Release(peer); });
    peer->context.reset();
}

namespace backend {

void LockGL(ViewPeer* peer) {
    if (!t_gl.start_step) t_gl.start_step = BeginStartStep();
    const Returned returned;
    // Making this context current would silently take another one this
    // thread keeps out of it.
    if (t_gl.kept != nullptr && t_gl.kept != peer) LetGoKept(true);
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
        t_gl.kept = peer;
        SetWaitHook(&BeforeWaiting);
    }
    if (left == 0 && t_gl.start_step) {
        t_gl.start_step = false;
        EndStartStep();
    }
    DriverReturned();
}

}  // namespace backend
}  // namespace kits
