// What the program may not call: each case (KIT_ONLY=n) is one member of a
// public class that only the kits may use, called as a program would, from
// its own code or from a class of its own derived from the kits' classes.
// Case 0 calls only what the program may, so the probe itself builds.
#include "app/Application.h"
#include "interface/View.h"
#include "interface/Window.h"

namespace {

// A program's own window and view: deriving gives no way in.
class ProgramWindow : public BWindow {
public:
    using BWindow::BWindow;
    void Probe() {
#if KIT_ONLY == 5
        (void)Peer();
#elif KIT_ONLY == 6
        (void)Queue({});
#endif
    }
};

class ProgramView : public BView {
public:
    using BView::BView;
    void Probe() {
#if KIT_ONLY == 7
        (void)Peer({});
#elif KIT_ONLY == 9
        // What the backend is told of the view: the kits' own hook.
        Describe(*static_cast<kits::backend::ViewDescription*>(nullptr));
#endif
    }
};

}  // namespace

void Probe(BApplication* app, BLooper* looper, BView* view, ProgramWindow* window, ProgramView* own) {
    (void)app->CountWindows();
    (void)looper->CountLocks();
    (void)view->Frame();
    window->Probe();
    own->Probe();
#if KIT_ONLY == 1
    app->DrainQueue({});
#elif KIT_ONLY == 2
    app->RegisterWindow({}, window);
#elif KIT_ONLY == 3
    (void)looper->Queue({});
#elif KIT_ONLY == 4
    (void)view->Peer({});
#elif KIT_ONLY == 8
    app->WindowGone({}, 1);
#endif
}
