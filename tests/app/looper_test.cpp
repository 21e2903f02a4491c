// BLooper and BHandler: the looper's own thread, posting and its order,
// dispatch to handlers under the looper's lock, the counted recursive lock,
// and quitting through B_QUIT_REQUESTED.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/AppDefs.h"
#include "app/Looper.h"
#include "procfs.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32 kData = FourCC("DATA");
constexpr uint32 kBlock = FourCC("BLCK");  // the looper waits at its gate

// The kernel's thread id, kept beside the kit's thread_id because TaskName() looks a thread up by
// it.
pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// One delivery, as the receiving handler saw it.
struct Delivery {
    std::string by;  // the handler's name
    uint32 what;
    int32 seq;
    thread_id thread;
    pid_t tid;
    bool locked;  // the looper's IsLocked() from the receiving thread
};

// Deliveries from any thread, in the order they happened.
class Log {
public:
    // Runs in the receiving thread, so the thread ids and IsLocked() describe the dispatch itself.
    // A message without "seq" is logged as -1. The entry is built before the mutex is taken, which
    // is then held for the push alone.
    void Add(BHandler* by, BMessage* message) {
        int32 seq = -1;
        message->FindInt32("seq", &seq);
        BLooper* looper = by->Looper();
        Delivery d{by->Name(), message->what, seq, find_thread(nullptr), CurrentTid(),
                   looper != nullptr && looper->IsLocked()};
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(d));
        }
        cv_.notify_all();
    }
    // Waits (10 s at most) until at least n deliveries were made.
    bool WaitFor(size_t n) {
        std::unique_lock lock(mutex_);
        // The size is tested under the mutex before the first wait, so deliveries made earlier
        // count too. The result is false if the time runs out.
        return cv_.wait_for(lock, 10s, [&] { return items_.size() >= n; });
    }
    // Returns a copy, so a test can index it while the looper's thread goes on adding.
    std::vector<Delivery> Items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    size_t Size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Delivery> items_;
};

// Writes to the same Log as the looper does, so a test can check the order of deliveries across
// handlers.
class RecordingHandler : public BHandler {
public:
    RecordingHandler(const char* name, Log& log) : BHandler(name), log_(log) {}
    void MessageReceived(BMessage* message) override { log_.Add(this, message); }

private:
    Log& log_;
};

// A looper deletes itself when it quits, so it reports its end through a flag that the fixture
// owns and that outlives it.
class TestLooper : public BLooper {
public:
    TestLooper(Log& log, std::atomic<bool>& destroyed)
        : BLooper("testLooper"), log_(log), destroyed_(destroyed) {}
    ~TestLooper() override {
        delete_sem(gate);
        destroyed_ = true;
    }

    void MessageReceived(BMessage* message) override {
        log_.Add(this, message);
        // The delivery is logged before the wait, so WaitFor(1) tells the test that the looper is
        // at its gate or about to be. The looper stays locked meanwhile, as this runs inside a
        // dispatch.
        if (message->what == kBlock) acquire_sem(gate);
    }
    bool QuitRequested() override {
        // The hook is given no message, so one with the same code is made up for the log; its seq
        // is -1.
        BMessage asked(B_QUIT_REQUESTED);
        log_.Add(this, &asked);
        return allow_quit;
    }

    sem_id gate = create_sem(0, "gate");
    // Atomic because the test's thread sets it while the looper's thread may be reading it.
    std::atomic<bool> allow_quit{true};

private:
    Log& log_;
    std::atomic<bool>& destroyed_;
};

BMessage Numbered(int32 seq) {
    BMessage message(kData);
    message.AddInt32("seq", seq);
    return message;
}

class LooperTest : public testing::Test {
protected:
    void SetUp() override {
        // Made with new because quitting deletes it.
        looper = new TestLooper(log, destroyed);
        thread = looper->Run();
        ASSERT_GT(thread, 0);
    }
    void TearDown() override {
        // A live looper must be locked before Quit(). One that has already quit is deleted and
        // must not be touched, so only its thread is waited for. Either way the looper is gone
        // before the log and the flag it refers to.
        if (!destroyed) {
            release_sem(looper->gate);  // in case a test stopped while it waited
            looper->Lock();
            looper->Quit();  // from this thread: waits for the looper's thread
        } else {
            wait_for_thread(thread, nullptr);
        }
        EXPECT_TRUE(destroyed);
    }

    Watchdog watchdog;
    Log log;
    std::atomic<bool> destroyed{false};
    TestLooper* looper = nullptr;
    thread_id thread = -1;
};

using procfs::TaskName;

TEST_F(LooperTest, RunsItsOwnNamedThread) {
    EXPECT_NE(thread, find_thread(nullptr));
    EXPECT_EQ(looper->Thread(), thread);
    EXPECT_EQ(looper->Run(), B_BAD_THREAD_STATE) << "a looper runs one thread";

    BMessage message = Numbered(1);
    ASSERT_EQ(looper->PostMessage(&message), B_OK);
    ASSERT_TRUE(log.WaitFor(1));
    const Delivery d = log.Items()[0];
    EXPECT_EQ(d.by, "testLooper");
    EXPECT_EQ(d.thread, thread);
    EXPECT_NE(d.tid, CurrentTid());
    EXPECT_TRUE(d.locked) << "dispatched with the looper locked";
    EXPECT_EQ(TaskName(d.tid), "testLooper");
}

TEST_F(LooperTest, PostReturnsAtOnceAndMessagesArriveInPostOrder) {
    ASSERT_EQ(looper->PostMessage(kBlock), B_OK);
    ASSERT_TRUE(log.WaitFor(1));  // the looper now waits at its gate

    // Posting while the looper is busy neither waits for it nor dispatches.
    constexpr int32 kCount = 200;
    BMessage message(kData);
    for (int32 i = 0; i < kCount; ++i) {
        // A BMessage name can hold several values and FindInt32() returns the first, so without
        // the removal every delivery would show 0.
        message.RemoveName("seq");
        message.AddInt32("seq", i);  // reused: each post must have copied it
        ASSERT_EQ(looper->PostMessage(&message), B_OK);
    }
    // The one entry is the kBlock message itself; none of the 200 has been dispatched.
    EXPECT_EQ(log.Size(), 1u);

    release_sem(looper->gate);
    ASSERT_TRUE(log.WaitFor(1 + kCount));
    const auto items = log.Items();
    for (int32 i = 0; i < kCount; ++i) {
        // Entry 0 is the kBlock delivery, so seq i sits at i + 1: seq 199 is entry 200.
        const Delivery& d = items[size_t(i) + 1];
        EXPECT_EQ(d.what, kData);
        EXPECT_EQ(d.seq, i);
        EXPECT_EQ(d.thread, thread);
    }
}

TEST_F(LooperTest, DispatchWaitsForTheLock) {
    ASSERT_TRUE(looper->Lock());
    BMessage message = Numbered(1);
    ASSERT_EQ(looper->PostMessage(&message), B_OK);
    // Gives a wrong early dispatch time to show. A slow machine can hide such a dispatch but
    // cannot make a correct looper fail here.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log.Size(), 0u) << "dispatched while another thread held the lock";
    looper->Unlock();
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_TRUE(log.Items()[0].locked);
}

TEST_F(LooperTest, DeliversToTheTargetHandler) {
    RecordingHandler target("target", log);
    // The looper's thread is already running, so its handler list is changed under the lock.
    looper->Lock();
    looper->AddHandler(&target);
    looper->Unlock();
    EXPECT_EQ(target.Looper(), looper);

    BMessage toTarget = Numbered(1), toLooper = Numbered(2);
    ASSERT_EQ(looper->PostMessage(&toTarget, &target), B_OK);
    ASSERT_EQ(looper->PostMessage(&toLooper, looper), B_OK);
    ASSERT_TRUE(log.WaitFor(2));
    const auto items = log.Items();
    EXPECT_EQ(items[0].by, "target");
    EXPECT_EQ(items[0].seq, 1);
    EXPECT_EQ(items[0].thread, thread);
    EXPECT_TRUE(items[0].locked);
    EXPECT_EQ(items[1].by, "testLooper");
    EXPECT_EQ(items[1].seq, 2);

    // The target lives on this test's stack, so it leaves the looper before it goes out of scope.
    looper->Lock();
    EXPECT_TRUE(looper->RemoveHandler(&target));
    looper->Unlock();
}

TEST_F(LooperTest, RefusesHandlersOfOtherLoopers) {
    // Three ways not to belong to the looper: never added, added to another one, and added but
    // removed again. The other looper, itself a handler, is the fourth case below.
    RecordingHandler loose("loose", log), elsewhere("elsewhere", log), removed("removed", log);
    BLooper other("other");
    other.AddHandler(&elsewhere);
    looper->Lock();
    looper->AddHandler(&removed);
    EXPECT_TRUE(looper->RemoveHandler(&removed));
    looper->Unlock();

    BMessage message = Numbered(1);
    for (BHandler* handler : {static_cast<BHandler*>(&loose), static_cast<BHandler*>(&elsewhere),
                              static_cast<BHandler*>(&removed), static_cast<BHandler*>(&other)}) {
        SCOPED_TRACE(handler->Name());
        EXPECT_EQ(looper->PostMessage(&message, handler), B_MISMATCHED_VALUES);
    }
    // Nothing reached anyone: the next delivery is the first.
    BMessage last = Numbered(2);
    // Messages arrive in post order, so one accepted by mistake would be logged before this one;
    // the short sleep catches a late one.
    ASSERT_EQ(looper->PostMessage(&last), B_OK);
    ASSERT_TRUE(log.WaitFor(1));
    std::this_thread::sleep_for(20ms);
    const auto items = log.Items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].seq, 2);
    other.RemoveHandler(&elsewhere);
}

TEST_F(LooperTest, BaseHandlerPassesMessagesToTheNextHandler) {
    BHandler first("first"), second("second");  // the base MessageReceived
    RecordingHandler last("last", log);
    // Only the first handler is added to the looper; the other two are reached through these
    // links. The last has no looper of its own, the case for which Add() tests for null.
    first.SetNextHandler(&second);
    second.SetNextHandler(&last);
    looper->Lock();
    looper->AddHandler(&first);
    looper->Unlock();

    BMessage message = Numbered(1);
    ASSERT_EQ(looper->PostMessage(&message, &first), B_OK);
    ASSERT_TRUE(log.WaitFor(1));
    const Delivery d = log.Items()[0];
    EXPECT_EQ(d.by, "last");
    EXPECT_EQ(d.seq, 1);
    EXPECT_EQ(d.thread, thread);

    // At the end of the chain the message is dropped.
    second.SetNextHandler(nullptr);
    BMessage dropped = Numbered(2), after = Numbered(3);
    // The later message is handled after the dropped one, so once it is logged the drop has
    // happened, and a count of two shows it left no entry.
    ASSERT_EQ(looper->PostMessage(&dropped, &first), B_OK);
    ASSERT_EQ(looper->PostMessage(&after), B_OK);
    ASSERT_TRUE(log.WaitFor(2));
    const auto items = log.Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].seq, 3);

    looper->Lock();
    looper->RemoveHandler(&first);
    looper->Unlock();
}

TEST_F(LooperTest, QuitRequestedDecidesWhetherTheLooperQuits) {
    looper->allow_quit = false;
    BMessage after = Numbered(1);
    ASSERT_EQ(looper->PostMessage(B_QUIT_REQUESTED), B_OK);
    // Posted behind the refused request, so its arrival proves that the loop went on.
    ASSERT_EQ(looper->PostMessage(&after), B_OK);
    ASSERT_TRUE(log.WaitFor(2));
    auto items = log.Items();
    EXPECT_EQ(items[0].what, B_QUIT_REQUESTED);
    EXPECT_EQ(items[0].thread, thread) << "QuitRequested() runs in the looper's thread";
    EXPECT_TRUE(items[0].locked);
    EXPECT_EQ(items[1].seq, 1) << "a looper that said no goes on";
    EXPECT_FALSE(destroyed);

    looper->allow_quit = true;
    ASSERT_EQ(looper->PostMessage(B_QUIT_REQUESTED), B_OK);
    EXPECT_EQ(wait_for_thread(thread, nullptr), B_OK);  // the thread ends...
    EXPECT_TRUE(destroyed);                              // ...having deleted the looper
    // The log belongs to the fixture, so it can still be read. Its three entries are the refused
    // request, the numbered message and the accepted request.
    items = log.Items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2].what, B_QUIT_REQUESTED);
}

// Lock() is recursive and counted per thread; IsLocked() answers for the
// calling thread only.
TEST(LooperLock, RecursiveCountedAndOwnedByOneThread) {
    Watchdog watchdog;
    // This looper is never run; the test uses its lock alone, from two threads.
    BLooper looper("locks");
    EXPECT_FALSE(looper.IsLocked());
    for (int32 depth = 1; depth <= 3; ++depth) {
        ASSERT_TRUE(looper.Lock());
        EXPECT_EQ(looper.CountLocks(), depth);
    }
    looper.Unlock();
    EXPECT_EQ(looper.CountLocks(), 2);
    EXPECT_TRUE(looper.IsLocked());

    // The other thread signals "locked" twice, once when it has the lock and once when it has let
    // go; "release" tells it when to let go.
    const sem_id locked = create_sem(0, "locked"), release = create_sem(0, "release");
    std::atomic<bool> otherHolds{false};
    // These start at values that the checks reject, so a thread that never got far enough to store
    // a result cannot pass.
    std::atomic<bool> sawLockedBefore{true};
    std::atomic<int32> otherDepth{-1}, otherDepthAfterStrayUnlock{-1};
    std::thread other([&] {
        sawLockedBefore = looper.IsLocked() || looper.CountLocks() != 0;
        looper.Lock();
        otherHolds = true;
        otherDepth = looper.CountLocks();
        release_sem(locked);
        acquire_sem(release);
        // Read only after "release" is signalled, which on the normal path is after the main
        // thread's stray Unlock().
        otherDepthAfterStrayUnlock = looper.CountLocks();
        looper.Unlock();
        otherHolds = false;
        release_sem(locked);
    });
    // Should a check below stop the test early, the other thread still ends.
    struct Joiner {
        std::thread& thread;
        BLooper& looper;
        sem_id release;
        // The order matters: the other thread may be waiting in Lock() or on "release", and
        // joining it before both are freed would hang.
        ~Joiner() {
            while (looper.IsLocked()) looper.Unlock();
            release_sem(release);
            if (thread.joinable()) thread.join();
        }
    } joiner{other, looper, release};

    // The other thread sees the lock as not its own, and waits for it
    // until this thread has let go of every level.
    EXPECT_EQ(acquire_sem_etc(locked, 1, B_RELATIVE_TIMEOUT, 50'000), B_TIMED_OUT);
    looper.Unlock();
    EXPECT_EQ(acquire_sem_etc(locked, 1, B_RELATIVE_TIMEOUT, 50'000), B_TIMED_OUT);
    EXPECT_FALSE(otherHolds);
    looper.Unlock();
    ASSERT_EQ(acquire_sem_etc(locked, 1, B_RELATIVE_TIMEOUT, 10'000'000), B_OK);
    EXPECT_TRUE(otherHolds);
    EXPECT_FALSE(sawLockedBefore);
    EXPECT_EQ(otherDepth, 1);

    // Now this thread is the one that sees it as not its own; its stray
    // Unlock() takes nothing from the holder.
    EXPECT_FALSE(looper.IsLocked());
    EXPECT_EQ(looper.CountLocks(), 0);
    looper.Unlock();
    release_sem(release);
    // The second signal comes after otherHolds is cleared, so the check below sees the final
    // value.
    ASSERT_EQ(acquire_sem_etc(locked, 1, B_RELATIVE_TIMEOUT, 10'000'000), B_OK);
    other.join();
    EXPECT_EQ(otherDepthAfterStrayUnlock, 1);
    EXPECT_FALSE(otherHolds);

    // The lock can be taken again and counts from 1, with nothing left over from the earlier
    // levels or the stray Unlock().
    ASSERT_TRUE(looper.Lock());
    EXPECT_EQ(looper.CountLocks(), 1);
    looper.Unlock();
    EXPECT_FALSE(looper.IsLocked());
    delete_sem(locked);
    delete_sem(release);
}

}  // namespace
