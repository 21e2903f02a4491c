// The kits' side of backend/events.h: what the backend reports becomes a
// message to the looper that acts on it.
#include "backend/events.h"

#include "app/AppDefs.h"
#include "app/Application.h"
#include "app/Internal.h"
#include "app/MessageQueue.h"
#include "app/Private.h"
#include "app/ViewSight.h"
#include "backend/backend.h"

namespace kits::events {

namespace {

// Hands the message to the window's own queue instead of calling the window, so the caller never
// waits for it to be handled. An empty handle is ignored.
void PostToWindow(const WindowHandle& window, BMessage message) {
    if (!window) return;
    MessageQueue::Envelope envelope;
    envelope.message = std::make_unique<BMessage>(std::move(message));
    window->Post(std::move(envelope));  // dropped once the window has gone
}

}  // namespace

// Only asks: nothing is closed here, and the answer comes when the message is dispatched.
void CloseRequested(const WindowHandle& window) { PostToWindow(window, BMessage(B_QUIT_REQUESTED)); }

void Resized(const WindowHandle& window, float width, float height) {
    BMessage message(B_WINDOW_RESIZED);
    message.AddFloat("width", width);
    message.AddFloat("height", height);
    PostToWindow(window, std::move(message));
}

// Unlike the window events, this is set directly and not posted, hence the main thread check.
void Exposed(const ViewHandle& view, bool exposed) {
    KITS_ASSERT_MAIN_THREAD();
    if (view) view->Set(exposed);
}

// The message carries just the item's address, which does not keep the item alive.
void ItemChosen(const WindowHandle& window, const BMenuItem* item) {
    BMessage message(kMenuInvoked);
    message.AddPointer("item", item);
    PostToWindow(window, std::move(message));
}

// Takes the same path as any other quit request, so a window can still refuse. Without an
// application it does nothing.
void QuitSignal() {
    if (be_app != nullptr) be_app->PostMessage(B_QUIT_REQUESTED);
}

void DisplayLost(Loss loss) {
    switch (loss) {
        // No break here: should CannotGoOn return, control would run on to the connection message
        // below.
        case Loss::kWindowDestroyed:
            backend::CannotGoOn("the window was destroyed by another program");
        case Loss::kConnection:
            break;
    }
    backend::CannotGoOn("lost the connection to the display");
}

// Answers the wake that BApplication's constructor sets on its queue. DrainQueue takes messages
// until none is left, so one wake can serve several posts.
void MainLoopWoke() {
    KITS_ASSERT_MAIN_THREAD();
    if (be_app != nullptr) be_app->DrainQueue(Internal::Key());
}

}  // namespace kits::events
