// Kernel kit threads: they start suspended, carry their names into the
// system, wait_for_thread() hands back what the function returned, and asks
// the thread it waits for to end.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "kernel/OS.h"
#include "backend/waits.h"
#include "procfs.h"
#include "watchdog.h"

namespace {

constexpr bigtime_t kLongWait = 10'000'000;  // 10 s, against hangs only

pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// How many of this process's threads the system knows by this name.
int CountTasksNamed(const std::string& name) { return int(procfs::TasksNamed(name).size()); }

// A thread function that reports in and then waits to be let go.
struct Probe {
    sem_id started = create_sem(0, "started");
    sem_id go = create_sem(0, "go");
    std::atomic<bool> ran{false};
    std::atomic<bool> returning{false};
    std::atomic<thread_id> self{0};
    std::atomic<pid_t> tid{0};
    int32 result = 0;
    ~Probe() {
        delete_sem(started);
        delete_sem(go);
    }
};

int32 ProbeMain(void* data) {
    auto* probe = static_cast<Probe*>(data);
    probe->self = find_thread(nullptr);
    probe->tid = CurrentTid();
    probe->ran = true;
    release_sem(probe->started);
    acquire_sem(probe->go);
    snooze(10'000);  // the waiter must not return during this
    probe->returning = true;
    return probe->result;
}

TEST(Threads, SpawnedThreadRunsOnlyAfterResume) {
    Watchdog watchdog;
    Probe probe;
    probe.result = 7;
    const thread_id id = spawn_thread(ProbeMain, "suspended", B_NORMAL_PRIORITY, &probe);
    ASSERT_GT(id, 0);

    // Given a tenth of a second, a suspended thread still has not started.
    EXPECT_EQ(acquire_sem_etc(probe.started, 1, B_RELATIVE_TIMEOUT, 100'000), B_TIMED_OUT);
    EXPECT_FALSE(probe.ran);

    ASSERT_EQ(resume_thread(id), B_OK);
    ASSERT_EQ(acquire_sem_etc(probe.started, 1, B_RELATIVE_TIMEOUT, kLongWait), B_OK);
    EXPECT_EQ(probe.self, id) << "find_thread(nullptr) in the thread is its own id";
    EXPECT_NE(find_thread(nullptr), id);
    EXPECT_EQ(resume_thread(id), B_BAD_THREAD_STATE);

    release_sem(probe.go);
    status_t exitValue = 0;
    EXPECT_EQ(wait_for_thread(id, &exitValue), B_OK);
    EXPECT_EQ(exitValue, 7);
}

TEST(Threads, NameReachesTheSystem) {
    Watchdog watchdog;
    struct Case {
        const char* name;
        const char* seen;  // the system keeps 15 bytes
    };
    const Case cases[] = {
        {"drawThread", "drawThread"},
        {"fifteen_bytes15", "fifteen_bytes15"},
        {"a-name-longer-than-fifteen", "a-name-longer-t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe probe;
        const thread_id id = spawn_thread(ProbeMain, c.name, B_NORMAL_PRIORITY, &probe);
        ASSERT_GT(id, 0);
        // Named before it first runs.
        EXPECT_EQ(CountTasksNamed(c.seen), 1);
        EXPECT_EQ(find_thread(c.name), id);

        resume_thread(id);
        ASSERT_EQ(acquire_sem_etc(probe.started, 1, B_RELATIVE_TIMEOUT, kLongWait), B_OK);
        EXPECT_EQ(procfs::TaskName(probe.tid.load()), c.seen);
        release_sem(probe.go);
        ASSERT_EQ(wait_for_thread(id, nullptr), B_OK);
        EXPECT_EQ(find_thread(c.name), B_NAME_NOT_FOUND);
    }
}

TEST(Threads, WaitReturnsTheResultOnceTheFunctionHasReturned) {
    Watchdog watchdog;
    for (const int32 result : {0, 42, -1, B_TIMED_OUT, INT32_MAX}) {
        SCOPED_TRACE(result);
        Probe probe;
        probe.result = result;
        const thread_id id = spawn_thread(ProbeMain, "waited", B_NORMAL_PRIORITY, &probe);
        ASSERT_GT(id, 0);
        resume_thread(id);
        ASSERT_EQ(acquire_sem_etc(probe.started, 1, B_RELATIVE_TIMEOUT, kLongWait), B_OK);

        std::atomic<bool> waited{false};
        bool returnedFirst = false;
        status_t waitStatus = B_ERROR;
        status_t exitValue = ~result;
        std::thread waiter([&] {
            waitStatus = wait_for_thread(id, &exitValue);
            returnedFirst = probe.returning;
            waited = true;
        });
        // The function is held at `go`, so the waiter must still be waiting.
        snooze(30'000);
        EXPECT_FALSE(waited);
        release_sem(probe.go);
        waiter.join();
        EXPECT_EQ(waitStatus, B_OK);
        EXPECT_TRUE(returnedFirst);
        EXPECT_EQ(exitValue, result);
    }
}

TEST(Threads, WaitingForANeverResumedThreadRunsIt) {
    Watchdog watchdog;
    Probe probe;
    probe.result = 5;
    release_sem(probe.go);  // let it through once it runs
    const thread_id id = spawn_thread(ProbeMain, "neverResumed", B_NORMAL_PRIORITY, &probe);
    ASSERT_GT(id, 0);
    status_t exitValue = 0;
    EXPECT_EQ(wait_for_thread(id, &exitValue), B_OK);
    EXPECT_TRUE(probe.ran);
    EXPECT_EQ(exitValue, 5);
}

// Waits for itself, then tells the test it has.
int32 WaitForSelf(void* done) {
    const status_t result = wait_for_thread(find_thread(nullptr), nullptr);
    release_sem(*static_cast<sem_id*>(done));
    return result;
}

TEST(Threads, BadIdsAreRefused) {
    Watchdog watchdog;
    status_t exitValue = 0;
    for (const thread_id bad : {-1, 0, INT32_MAX}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(resume_thread(bad), B_BAD_THREAD_ID);
        EXPECT_EQ(wait_for_thread(bad, &exitValue), B_BAD_THREAD_ID);
    }
    EXPECT_LT(spawn_thread(nullptr, "noFunction", B_NORMAL_PRIORITY, nullptr), 0);
    EXPECT_EQ(find_thread("no thread has this name"), B_NAME_NOT_FOUND);

    // A thread is waited for once; then its id is unknown.
    Probe probe;
    release_sem(probe.go);
    const thread_id id = spawn_thread(ProbeMain, "waitedOnce", B_NORMAL_PRIORITY, &probe);
    ASSERT_EQ(wait_for_thread(id, nullptr), B_OK);
    EXPECT_EQ(wait_for_thread(id, &exitValue), B_BAD_THREAD_ID);
    EXPECT_EQ(resume_thread(id), B_BAD_THREAD_ID);

    // A thread cannot wait for itself, and can still be waited for after.
    sem_id done = create_sem(0, "selfWaited");
    const thread_id self = spawn_thread(WaitForSelf, "waitsForSelf", B_NORMAL_PRIORITY, &done);
    resume_thread(self);
    ASSERT_EQ(acquire_sem_etc(done, 1, B_RELATIVE_TIMEOUT, kLongWait), B_OK);
    ASSERT_EQ(wait_for_thread(self, &exitValue), B_OK);
    EXPECT_EQ(exitValue, B_BAD_THREAD_ID);
    delete_sem(done);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
int32 ReturnZero(void*) { return 0; }

// The process's address space in use now, in bytes.
rlim_t AddressSpaceInUse() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmSize:", 0) == 0) return rlim_t(std::stoull(line.substr(7))) * 1024;
    return 0;
}

// Limits the address space to what is in use, spawns a thread and exits
// with 0 if the kit refused it with the platform's code.
[[noreturn]] void SpawnWithNoRoom() {
    const rlim_t most = AddressSpaceInUse() + (1 << 20);
    const struct rlimit limit = {most, most};
    if (most <= (1 << 20) || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    const thread_id id = spawn_thread(ReturnZero, "noRoom", B_NORMAL_PRIORITY, nullptr);
    std::_Exit(id == B_NO_MORE_THREADS || id == B_NO_MEMORY ? 0 : 1);
}
#endif

// With no room left for another thread's stack the system refuses the
// thread; the kit says so with the platform's code (in a child, whose
// address space is limited to what it uses).
TEST(Threads, NoRoomForAThreadIsNoMoreThreads) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own allocators need the address space";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SpawnWithNoRoom(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace

namespace {

int32 ReturnsAtOnce(void*) { return 0; }

}  // namespace

// Ids rise in the order threads are spawned, whether the earlier ones still
// wait to be resumed, run, or have been waited for.
TEST(Threads, IdsRiseInTheOrderOfSpawning) {
    Watchdog watchdog;
    const thread_id first = spawn_thread(ReturnsAtOnce, "first", B_NORMAL_PRIORITY, nullptr);
    const thread_id second = spawn_thread(ReturnsAtOnce, "second", B_NORMAL_PRIORITY, nullptr);
    ASSERT_GT(first, 0);
    EXPECT_LT(first, second);
    ASSERT_EQ(resume_thread(second), B_OK);
    ASSERT_EQ(wait_for_thread(second, nullptr), B_OK);
    const thread_id third = spawn_thread(ReturnsAtOnce, "third", B_NORMAL_PRIORITY, nullptr);
    EXPECT_LT(second, third);
    ASSERT_EQ(wait_for_thread(first, nullptr), B_OK);
    ASSERT_EQ(wait_for_thread(third, nullptr), B_OK);
    const thread_id fourth = spawn_thread(ReturnsAtOnce, "fourth", B_NORMAL_PRIORITY, nullptr);
    EXPECT_LT(third, fourth);
    ASSERT_EQ(wait_for_thread(fourth, nullptr), B_OK);
}

namespace {

// A thread that waits, with no timer, for what only its own end can bring:
// another thread waiting for it.
struct EndProbe {
    std::mutex mutex;
    std::condition_variable cv;
    sem_id watching = create_sem(0, "watching");
    bool askedAtStart = true;
    bool askedAtEnd = false;
    ~EndProbe() { delete_sem(watching); }
};

int32 WaitsForItsEnd(void* data) {
    auto* probe = static_cast<EndProbe*>(data);
    probe->askedAtStart = kits::AskedToEnd();
    {
        const kits::EndWatch watch(
            [](void* p) {
                auto* woken = static_cast<EndProbe*>(p);
                { std::lock_guard lock(woken->mutex); }
                woken->cv.notify_all();
            },
            probe);
        release_sem(probe->watching);
        std::unique_lock lock(probe->mutex);
        probe->cv.wait(lock, [] { return kits::AskedToEnd(); });
    }
    probe->askedAtEnd = kits::AskedToEnd();
    return 5;
}

}  // namespace

// wait_for_thread() asks the thread it waits for to end: a wait that only
// that can end ends, whether the join begins while the thread waits or
// before it has begun to. Threads the kits did not make are never asked.
TEST(Threads, WaitingForAThreadAsksItToEnd) {
    Watchdog watchdog;
    for (const bool joinFirst : {false, true}) {
        SCOPED_TRACE(joinFirst ? "joined before it waits" : "joined while it waits");
        EndProbe probe;
        const thread_id id = spawn_thread(WaitsForItsEnd, "ends when joined", B_NORMAL_PRIORITY, &probe);
        ASSERT_GT(id, 0);
        if (!joinFirst) {
            ASSERT_EQ(resume_thread(id), B_OK);
            ASSERT_EQ(acquire_sem_etc(probe.watching, 1, B_RELATIVE_TIMEOUT, kLongWait), B_OK);
        }
        // The join resumes a thread still suspended, which then finds itself
        // asked to end from its first moment.
        status_t exitValue = 0;
        ASSERT_EQ(wait_for_thread(id, &exitValue), B_OK);
        EXPECT_EQ(exitValue, 5);
        EXPECT_EQ(probe.askedAtStart, joinFirst);
        EXPECT_TRUE(probe.askedAtEnd);
    }
    bool askedElsewhere = true;
    std::thread([&] { askedElsewhere = kits::AskedToEnd(); }).join();
    EXPECT_FALSE(askedElsewhere);
    EXPECT_FALSE(kits::AskedToEnd());
}
