// Looper.h — BLooper, a thread with a message queue and a lock.
//
// Run() spawns the looper's thread, named after the looper. The thread takes
// messages one at a time in the order they were posted and dispatches each
// with the looper locked. PostMessage() copies the message into the queue and
// returns at once, from any thread. Lock() is recursive and counted per
// thread; IsLocked() is true only for the thread that holds it.
//
// B_QUIT_REQUESTED for the looper itself calls QuitRequested(); if that says
// yes, the looper quits: its thread ends and the looper object is deleted.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/Handler.h"
#include "kernel/OS.h"
#include "support/Badge.h"

namespace kits {
class CountedLock;
class MessageQueue;
}

class BLooper : public BHandler {
public:
    explicit BLooper(const char* name = nullptr, int32 priority = B_NORMAL_PRIORITY);
    ~BLooper() override;

    // Starts the looper's thread; returns its id.
    virtual thread_id Run();
    // Called in the looper's thread with the lock held: ends the loop after
    // the current message; the looper deletes itself. Called from another
    // thread: asks the looper to quit and waits until its thread has ended.
    virtual void Quit();
    virtual bool QuitRequested();
    virtual void DispatchMessage(BMessage* message, BHandler* target);

    status_t PostMessage(uint32 command);
    // Copies the message; target nullptr means the looper itself. A target
    // that is not this looper's handler fails with B_MISMATCHED_VALUES.
    status_t PostMessage(BMessage* message, BHandler* target = nullptr);

    bool Lock();
    void Unlock();
    bool IsLocked() const;
    // How many times the calling thread holds the lock.
    int32 CountLocks() const;

    void AddHandler(BHandler* handler);
    bool RemoveHandler(BHandler* handler);
    bool HasHandler(const BHandler* handler) const;
    int32 CountHandlers() const;

    thread_id Thread() const;
    // The message being dispatched, while DispatchMessage() runs.
    BMessage* CurrentMessage() const;

    // The queue that posts reach, shared with anyone who posts. The kits' own.
    const std::shared_ptr<kits::MessageQueue>& Queue(kits::Badge<kits::Internal>) const { return queue_; }

protected:
    // Takes and dispatches messages until the looper quits or the queue
    // closes; the looper's thread runs this.
    void Loop();
    // Dispatches one taken message: locks, resolves the target, dispatches.
    // Returns false once the looper has decided to quit.
    bool DispatchOne(std::unique_ptr<BMessage> message, BHandler* target, bool toLooper);
    bool IsQuitting() const { return quitting_; }
    void SetQuitting() { quitting_ = true; }
    void SetThread(thread_id thread) { thread_ = thread; }
    // The name the looper's thread gets; the looper's name by default.
    void SetThreadName(const char* name) { thread_name_ = name ? name : ""; }

private:
    static int32 LoopEntry(void* looper);

    std::shared_ptr<kits::MessageQueue> queue_;
    std::vector<BHandler*> handlers_;
    std::string thread_name_;
    int32 priority_;
    thread_id thread_ = -1;
    bool quitting_ = false;
    BMessage* current_ = nullptr;

    std::unique_ptr<kits::CountedLock> lock_;
};
