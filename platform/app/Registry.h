// Which handlers and menu items are alive. Internal to the kits.
//
// Pointers that travel in messages (an item's "source", a menu invocation,
// a target) are checked here before they are used, so a stale or made-up
// pointer is refused instead of followed.
#pragma once

#include <mutex>
#include <unordered_set>

#include "support/SupportDefs.h"

class BHandler;
class BMessage;

namespace kits {

template <typename T>
class LiveSet {
public:
    void Add(const T* p) {
        std::lock_guard lock(mutex_);
        set_.insert(p);
    }
    void Remove(const T* p) {
        std::lock_guard lock(mutex_);
        set_.erase(p);
    }
    bool Contains(const void* p) const {
        std::lock_guard lock(mutex_);
        return set_.count(static_cast<const T*>(p)) != 0;
    }
    std::mutex& Mutex() const { return mutex_; }
    // With Mutex() held.
    bool ContainsLocked(const void* p) const { return set_.count(static_cast<const T*>(p)) != 0; }

private:
    mutable std::mutex mutex_;
    std::unordered_set<const T*> set_;
};

LiveSet<BHandler>& LiveHandlers();

// Posts a copy of the message to the handler in its looper, if the handler is
// alive and belongs to a looper. B_BAD_HANDLER otherwise.
int32 PostToHandler(BHandler* target, const BMessage& message);

}  // namespace kits
