// A window's last frames on Wayland: before a window that quits is hidden,
// its thread waits until no frame callback of its surfaces is awaited or
// being run, and from then on the window commits nothing (FinishFrames).
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "backend/backend.h"
#include "backend/waits.h"
#include "qt/qt_internal.h"
#include "qt/qt_peers.h"
#include "qt/qt_state.h"

namespace kits {

namespace {

// Tells the waiting thread whether a surface still to settle is exposed,
// and once every one has settled, that they all have.
void AllSettled(WindowPeer& peer) {
    if (!peer.finishing) return;
    const bool done = peer.unsettled.empty();
    const bool seen = std::any_of(peer.unsettled.begin(), peer.unsettled.end(),
                                  [](const WindowPeer::Unsettled& u) { return u.exposed; });
    {
        std::lock_guard lock(peer.finishing->mutex);
        peer.finishing->done = done;
        peer.finishing->seen = seen;
    }
    peer.finishing->answered.notify_all();
    if (done) peer.finishing.reset();
}

}  // namespace

void WindowPeer::UpdateCame(QWindow* surface) {
    if (!closing) return;
    const auto was = unsettled.size();
    std::erase_if(unsettled, [surface](const Unsettled& u) { return u.surface == surface; });
    if (unsettled.size() == was) return;
    // This update request may have come from the frame callback's own run,
    // which Qt's frame event thread hands over to this thread while it still
    // holds the surface's frame lock, and lets go of it just after. Asking
    // for another update takes that lock here, in this thread: once it
    // returns, that thread is done with the surface. (The update it asks for
    // comes at once, no callback being awaited, and changes nothing.)
    surface->requestUpdate();
    AllSettled(*this);
}

void WindowPeer::ExposeCame(QWindow* surface, bool exposed) {
    if (!closing) return;
    for (auto it = unsettled.begin(); it != unsettled.end(); ++it) {
        if (it->surface != surface) continue;
        if (exposed && !it->exposed)
            unsettled.erase(it);
        else
            it->exposed = exposed;
        break;
    }
    AllSettled(*this);
}

namespace backend {

namespace {

// The longest the window's thread waits for its surfaces to settle: while
// one still to settle is exposed, and while none is. A shown surface's
// callback comes within a refresh (17 ms at 60 Hz), and one the compositor
// stops answering is called not exposed by Qt after 100 ms; one not exposed
// gets its callback only if its window is shown again just then, within a
// refresh too. Both leave room for a compositor slowed by a busy machine.
constexpr std::chrono::milliseconds kFinishBound{500};
constexpr std::chrono::milliseconds kFinishUnseenBound{200};

}  // namespace

// Qt 6.4's Wayland windows run each frame callback in Qt's frame event
// thread: it destroys the callback, then goes into the window to record that
// the frame was answered. In the main thread, meanwhile, hiding or
// destroying the window destroys the callback it still counts as awaited,
// with no lock between the two: the callback is destroyed twice (libwayland
// aborts or corrupts memory), or the frame event thread reaches into a
// window that has gone (SIGSEGV in that thread). The compositor answers a
// frame whenever it shows it, so a window shown again just as it goes (a
// workspace switched back) meets it most often. So before the window goes
// no callback of its surfaces may be awaited or being run: each surface is
// asked for an update, and the window's thread waits until each has shown
// that (WindowPeer::unsettled), for a moment at most; from then on nothing
// of the window commits a frame. A surface still awaiting a callback after
// that is one the compositor does not show, and so does not answer. X11
// has no frame callbacks.
void FinishFrames(WindowPeer* peer) {
    // The main thread could not hear the surfaces while it waits for them,
    // nor could anyone once the main loop has ended.
    if (peer == nullptr || !ChosenDisplay().paced_swaps || InMainThread() || !LoopRunning()) return;
    auto finish = std::make_shared<WindowPeer::FrameFinish>();
    const bool posted = Post([peer, finish] {
        peer->closing = true;
        peer->finishing = finish;
        peer->unsettled.clear();
        const auto ask = [peer](QWindow* surface) {
            // One with no native window has never asked for a frame.
            if (surface == nullptr || surface->handle() == nullptr) return;
            peer->unsettled.push_back({surface, surface->isExposed()});
            surface->requestUpdate();
        };
        ask(peer->windowHandle());
        for (auto& view : peer->views) ask(view->surface.data());
        {
            std::lock_guard lock(finish->mutex);
            finish->asked = true;
            finish->when = std::chrono::steady_clock::now();
        }
        AllSettled(*peer);  // (none asked: done now)
    });
    if (!posted) return;
    std::unique_lock lock(finish->mutex);
    // The bounds count from the asking, which waits for the main thread.
    WaitUntil(finish->answered, lock, std::chrono::steady_clock::now() + kFinishBound, true,
              [&] { return finish->asked; });
    if (!finish->asked) return;
    // The bound is the longer one while a surface still to settle is
    // exposed, the shorter once none is.
    for (;;) {
        const bool seen = finish->seen;
        const auto deadline = finish->when + (seen ? kFinishBound : kFinishUnseenBound);
        if (!WaitUntil(finish->answered, lock, deadline, true,
                       [&] { return finish->done || finish->seen != seen; }) ||
            finish->done)
            return;
    }
}

}  // namespace backend

}  // namespace kits
