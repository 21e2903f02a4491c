#include "app/ViewSight.h"

#include "backend/waits.h"

namespace kits {

void ViewSight::Set(bool seen) {
    {
        std::lock_guard lock(mutex_);
        if (seen_ == seen) return;
        seen_ = seen;
        if (seen) ever_seen_ = true;
        unseen_ = ever_seen_ && !seen_;
    }
    changed_.notify_all();
}

void ViewSight::Wake(void* sight) {
    auto* self = static_cast<ViewSight*>(sight);
    // Taken and let go, so that a waiter between its look and its wait
    // cannot miss the notification.
    { std::lock_guard lock(self->mutex_); }
    self->changed_.notify_all();
}

void ViewSight::WaitUntilSeen() {
    if (!unseen_) return;
    const EndWatch watch(&ViewSight::Wake, this);
    std::unique_lock lock(mutex_);
    // The wait hook finds nothing to let go: the thread holds the view's GL
    // lock, so it keeps no context (LockGL let go of any other).
    Wait(changed_, lock, [this] { return seen_ || !ever_seen_ || AskedToEnd(); });
}

}  // namespace kits
