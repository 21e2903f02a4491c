// The queue behind a looper. Internal to the kits.
//
// Shared between the looper and whoever posts to it, so that a post that
// races with the looper's end finds a closed queue, never a freed one.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app/Message.h"

class BHandler;

namespace kits {

// Ends a looper's loop without asking QuitRequested(); posted by Quit().
inline constexpr uint32 kQuitLooper = FourCC("_QIT");

class MessageQueue {
public:
    struct Envelope {
        std::unique_ptr<BMessage> message;
        BHandler* target = nullptr;  // nullptr with toLooper: the looper itself
        bool toLooper = true;
    };

    // Appends; false once closed (the message is dropped).
    bool Post(Envelope envelope);
    // Waits for the next envelope; false once closed and drained of nothing.
    bool Take(Envelope& out);
    // Takes without waiting; false if empty.
    bool TryTake(Envelope& out);
    void Close();
    bool IsClosed() const;
    size_t Size() const;
    // Called after each post, outside the queue's lock (the application uses
    // it to wake the main loop instead of a waiting thread).
    void SetWake(std::function<void()> wake);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Envelope> items_;
    bool closed_ = false;
    std::function<void()> wake_;
};

}  // namespace kits
