/*
 * Carries messages from any thread to a looper's handlers. A post puts a copy of the message into
 * the looper's queue; Loop takes the envelopes out in order, and DispatchOne runs each under the
 * looper's lock until quitting_ is set. A looper started with Run then closes its queue and
 * deletes itself in its own thread. Handlers are attached and detached under one process-wide
 * mutex, that of the live handler set, while each queue has a mutex of its own and is held by
 * shared pointer, so it can outlive its looper.
 */
#include "app/Looper.h"

#include <algorithm>

#include "app/AppDefs.h"
#include "app/Internal.h"
#include "app/MessageQueue.h"
#include "app/Registry.h"
#include "backend/counted_lock.h"
#include "backend/waits.h"

namespace kits {

// The live handlers of the whole process, asked by any thread. Made at
// first use and never destroyed: handlers may be made before main() and
// die after it, and a thread still running at exit may look one up.
LiveSet<BHandler>& LiveHandlers() {
    static auto* set = new LiveSet<BHandler>;
    return *set;
}

// The mutex stays held from the lookup through the post, so the looper cannot detach its handlers
// and finish its destructor in between. The pointer is looked up before it is used, so one to a
// deleted handler yields B_BAD_HANDLER.
int32 PostToHandler(BHandler* target, const BMessage& message) {
    auto& live = LiveHandlers();
    std::lock_guard lock(live.Mutex());
    if (target == nullptr || !live.ContainsLocked(target)) return B_BAD_HANDLER;
    BLooper* looper = target->Looper();
    if (looper == nullptr) return B_BAD_HANDLER;
    MessageQueue::Envelope envelope;
    envelope.message = std::make_unique<BMessage>(message);
    envelope.target = target;
    envelope.toLooper = target == looper;
    return looper->Queue(Internal::Key())->Post(std::move(envelope)) ? B_OK : B_BAD_PORT_ID;
}

bool MessageQueue::Post(Envelope envelope) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        items_.push_back(std::move(envelope));
        wake = wake_;
        // Under the lock: once it is released the looper may take the
        // message, quit and let the queue go.
        cv_.notify_one();
    }
    // Called from a copy after the queue's mutex is released, so a wake that turns to this queue
    // again does not deadlock.
    if (wake) wake();
    return true;
}

// Blocks until there is a message or the queue is closed. Close empties the queue and Post then
// refuses, so false means closed for good.
bool MessageQueue::Take(Envelope& out) {
    std::unique_lock lock(mutex_);
    Wait(cv_, lock, [this] { return closed_ || !items_.empty(); });
    if (items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop_front();
    return true;
}

// Never waits, and false just means empty for now. BApplication::DrainQueue uses it because its
// thread also runs the toolkit's loop.
bool MessageQueue::TryTake(Envelope& out) {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop_front();
    return true;
}

void MessageQueue::Close() {
    // Declared outside the locked block, so the unread messages are destroyed after the mutex is
    // released.
    std::deque<Envelope> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(items_);
    }
    cv_.notify_all();
}

bool MessageQueue::IsClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

size_t MessageQueue::Size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

void MessageQueue::SetWake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

}  // namespace kits

// --- BHandler ---------------------------------------------------------------

BHandler::BHandler(const char* name) : name_(name ? name : "") { kits::LiveHandlers().Add(this); }

BHandler::~BHandler() {
    // Once detached, the handler fails HasHandler in DispatchOne, so messages still queued for it
    // are dropped.
    if (BLooper* looper = looper_) looper->RemoveHandler(this);
    kits::LiveHandlers().Remove(this);
}

void BHandler::MessageReceived(BMessage* message) {
    // Unhandled messages go along the chain, and end quietly where it ends.
    if (next_ != nullptr && next_ != this) next_->MessageReceived(message);
}

BLooper* BHandler::Looper() const { return looper_; }
void BHandler::SetNextHandler(BHandler* handler) { next_ = handler; }
BHandler* BHandler::NextHandler() const { return next_; }
const char* BHandler::Name() const { return name_.c_str(); }
void BHandler::SetName(const char* name) { name_ = name ? name : ""; }

// --- BLooper ----------------------------------------------------------------

BLooper::BLooper(const char* name, int32 priority)
    : BHandler(name),
      queue_(std::make_shared<kits::MessageQueue>()),
      thread_name_(name ? name : ""),
      priority_(priority),
      lock_(std::make_unique<kits::CountedLock>()) {
    // A looper is its own first handler, so Looper() on it returns itself.
    AddHandler(this);
}

BLooper::~BLooper() {
    queue_->Close();
    std::lock_guard lock(kits::LiveHandlers().Mutex());
    // This clears the looper's own looper_ too, so ~BHandler, which runs next, does not call
    // RemoveHandler on a looper already taken apart.
    for (BHandler* handler : handlers_) handler->looper_ = nullptr;
    handlers_.clear();
}

thread_id BLooper::Run() {
    if (thread_ >= 0) return B_BAD_THREAD_STATE;
    // thread_ is set before the thread is resumed, because Quit compares it with the running
    // thread.
    thread_ = spawn_thread(&BLooper::LoopEntry, thread_name_.c_str(), priority_, this);
    resume_thread(thread_);
    return thread_;
}

int32 BLooper::LoopEntry(void* data) {
    auto* looper = static_cast<BLooper*>(data);
    looper->Loop();
    delete looper;
    return 0;
}

void BLooper::Loop() {
    kits::MessageQueue::Envelope envelope;
    while (queue_->Take(envelope)) {
        if (!DispatchOne(std::move(envelope.message), envelope.target, envelope.toLooper)) break;
    }
    queue_->Close();
}

bool BLooper::DispatchOne(std::unique_ptr<BMessage> message, BHandler* target, bool toLooper) {
    Lock();
    // The target is only compared with the list, never dereferenced, as it may have been deleted
    // since the post.
    BHandler* handler = toLooper ? this : (HasHandler(target) ? target : nullptr);
    if (handler != nullptr && !quitting_) {
        // Saved and put back because a handler may dispatch further messages before it returns.
        BMessage* previous = current_;
        current_ = message.get();
        DispatchMessage(message.get(), handler);
        current_ = previous;
    }
    // Read while the lock is still held; false ends Loop.
    const bool goOn = !quitting_;
    Unlock();
    return goOn;
}

void BLooper::DispatchMessage(BMessage* message, BHandler* target) {
    if (target == this && message->what == kits::kQuitLooper) {
        quitting_ = true;
        return;
    }
    if (target == this && message->what == B_QUIT_REQUESTED) {
        // Runs in the looper's thread, so Quit merely sets quitting_ and returns here.
        if (QuitRequested()) Quit();
        return;
    }
    target->MessageReceived(message);
}

void BLooper::Quit() {
    if (find_thread(nullptr) == thread_ || thread_ < 0) {
        // In the looper's own thread (or a looper that never ran): the loop
        // ends after this dispatch and deletes the looper.
        quitting_ = true;
        if (thread_ < 0) {
            while (IsLocked()) Unlock();
            delete this;
        }
        return;
    }
    // From another thread: let the looper's thread quit, then wait for it.
    const thread_id thread = thread_;
    // The looper's thread needs this lock to dispatch kQuitLooper, so the caller's holds must go
    // before the wait: locked twice, held is 2 and Unlock runs twice. Count and thread id are read
    // before the post, as the looper may be deleted soon after it.
    const int32 held = CountLocks();
    PostMessage(kits::kQuitLooper);
    for (int32 i = 0; i < held; ++i) Unlock();
    wait_for_thread(thread, nullptr);
}

bool BLooper::QuitRequested() { return true; }

status_t BLooper::PostMessage(uint32 command) {
    BMessage message(command);
    return PostMessage(&message, nullptr);
}

status_t BLooper::PostMessage(BMessage* message, BHandler* target) {
    if (message == nullptr) return B_BAD_VALUE;
    kits::MessageQueue::Envelope envelope;
    envelope.message = std::make_unique<BMessage>(*message);
    envelope.target = target ? target : this;
    envelope.toLooper = target == nullptr || target == this;
    if (!envelope.toLooper) {
        // Liveness is tested first, so looper_ is read only from a handler that still exists.
        std::lock_guard lock(kits::LiveHandlers().Mutex());
        if (!kits::LiveHandlers().ContainsLocked(target) || target->looper_ != this)
            return B_MISMATCHED_VALUES;
    }
    // A copy of the queue's handle: the looper may end while this returns.
    const std::shared_ptr<kits::MessageQueue> queue = queue_;
    return queue->Post(std::move(envelope)) ? B_OK : B_BAD_PORT_ID;
}

bool BLooper::Lock() {
    lock_->Lock();
    return true;
}

void BLooper::Unlock() { lock_->Unlock(); }
bool BLooper::IsLocked() const { return lock_->Held(); }
int32 BLooper::CountLocks() const { return lock_->Depth(); }

void BLooper::AddHandler(BHandler* handler) {
    if (handler == nullptr) return;
    std::lock_guard lock(kits::LiveHandlers().Mutex());
    if (handler->looper_ == this) return;
    // A handler belongs to one looper at a time. Both lists change under the same mutex, so no
    // other thread holding it sees the handler in two lists or in none.
    if (handler->looper_ != nullptr) {
        auto& list = handler->looper_->handlers_;
        list.erase(std::remove(list.begin(), list.end(), handler), list.end());
    }
    handler->looper_ = this;
    handlers_.push_back(handler);
}

bool BLooper::RemoveHandler(BHandler* handler) {
    // The looper stays in its own list until its destructor.
    if (handler == this) return false;
    std::lock_guard lock(kits::LiveHandlers().Mutex());
    auto it = std::find(handlers_.begin(), handlers_.end(), handler);
    if (it == handlers_.end()) return false;
    handlers_.erase(it);
    handler->looper_ = nullptr;
    return true;
}

bool BLooper::HasHandler(const BHandler* handler) const {
    std::lock_guard lock(kits::LiveHandlers().Mutex());
    return std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end();
}

int32 BLooper::CountHandlers() const {
    std::lock_guard lock(kits::LiveHandlers().Mutex());
    return int32(handlers_.size());
}

thread_id BLooper::Thread() const { return thread_; }
BMessage* BLooper::CurrentMessage() const { return current_; }
