// Kernel kit semaphores: counts, the timed acquire, polling, deletion waking
// waiters, and the read/write pairing the program's threads rely on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "kernel/OS.h"
#include "watchdog.h"

namespace {

constexpr bigtime_t kLongWait = 10'000'000;  // 10 s, against hangs only

static_assert(B_TIMED_OUT == static_cast<status_t>(0x80000009));

int32 Count(sem_id sem) {
    int32 count = -12345;
    EXPECT_EQ(get_sem_count(sem, &count), B_OK);
    return count;
}

// A semaphore that is deleted at the end of the test unless the test did.
struct Sem {
    sem_id id;
    Sem(int32 count, const char* name) : id(create_sem(count, name)) {}
    ~Sem() { delete_sem(id); }
};

TEST(Semaphores, KeepCountAndName) {
    Sem sem(3, "counted");
    ASSERT_GT(sem.id, 0);
    EXPECT_EQ(Count(sem.id), 3);

    EXPECT_EQ(acquire_sem(sem.id), B_OK);
    EXPECT_EQ(Count(sem.id), 2);
    EXPECT_EQ(release_sem_etc(sem.id, 4, 0), B_OK);
    EXPECT_EQ(Count(sem.id), 6);
    EXPECT_EQ(acquire_sem_etc(sem.id, 6, 0, 0), B_OK);
    EXPECT_EQ(Count(sem.id), 0);
    EXPECT_EQ(release_sem(sem.id), B_OK);
    EXPECT_EQ(Count(sem.id), 1);

    sem_info info{};
    ASSERT_EQ(get_sem_info(sem.id, &info), B_OK);
    EXPECT_EQ(info.sem, sem.id);
    EXPECT_STREQ(info.name, "counted");
    EXPECT_EQ(info.count, 1);

    Sem other(0, "other");
    EXPECT_NE(other.id, sem.id);
    EXPECT_EQ(Count(other.id), 0);
}

// Ids rise in the order semaphores are created, even after one is deleted.
TEST(Semaphores, IdsRiseInTheOrderOfCreation) {
    Sem first(0, "first"), second(1, "second");
    ASSERT_GT(first.id, 0);
    EXPECT_LT(first.id, second.id);
    const sem_id gone = create_sem(0, "gone");
    EXPECT_LT(second.id, gone);
    ASSERT_EQ(delete_sem(gone), B_OK);
    Sem after(0, "after");
    EXPECT_LT(gone, after.id);
}

TEST(Semaphores, BadIdsAndArgumentsAreRefused) {
    EXPECT_EQ(create_sem(-1, "negative"), B_BAD_VALUE);

    const sem_id gone = create_sem(1, "gone");
    ASSERT_EQ(delete_sem(gone), B_OK);
    int32 count = 0;
    sem_info info{};
    for (const sem_id bad : {gone, sem_id(-1), sem_id(INT32_MAX)}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(acquire_sem(bad), B_BAD_SEM_ID);
        EXPECT_EQ(acquire_sem_etc(bad, 1, B_RELATIVE_TIMEOUT, 0), B_BAD_SEM_ID);
        EXPECT_EQ(release_sem(bad), B_BAD_SEM_ID);
        EXPECT_EQ(get_sem_count(bad, &count), B_BAD_SEM_ID);
        EXPECT_EQ(get_sem_info(bad, &info), B_BAD_SEM_ID);
        EXPECT_EQ(delete_sem(bad), B_BAD_SEM_ID);
    }

    Sem sem(1, "args");
    EXPECT_EQ(acquire_sem_etc(sem.id, 0, 0, 0), B_BAD_VALUE);
    EXPECT_EQ(release_sem_etc(sem.id, -1, 0), B_BAD_VALUE);
    EXPECT_EQ(Count(sem.id), 1);
}

TEST(Semaphores, TimedAcquireTimesOutWhenNothingIsReleased) {
    Watchdog watchdog;
    struct Case {
        int32 initial;
        int32 wanted;
        bigtime_t timeout;
    };
    // Too few is as good as none: a partial acquire takes nothing.
    const Case cases[] = {{0, 1, 1'000}, {0, 1, 50'000}, {1, 2, 20'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.initial << " of " << c.wanted << " for " << c.timeout);
        Sem sem(c.initial, "timed");
        const bigtime_t start = system_time();
        EXPECT_EQ(acquire_sem_etc(sem.id, c.wanted, B_RELATIVE_TIMEOUT, c.timeout), B_TIMED_OUT);
        EXPECT_GE(system_time() - start, c.timeout) << "gave up before the timeout";
        EXPECT_EQ(Count(sem.id), c.initial);
    }
}

TEST(Semaphores, TimedAcquireSucceedsWhenReleasedInTime) {
    Watchdog watchdog;
    Sem sem(0, "released");
    std::thread releaser([&] {
        snooze(50'000);
        release_sem(sem.id);
    });
    EXPECT_EQ(acquire_sem_etc(sem.id, 1, B_RELATIVE_TIMEOUT, kLongWait), B_OK);
    releaser.join();
    EXPECT_EQ(Count(sem.id), 0);
}

TEST(Semaphores, ZeroTimeoutPolls) {
    Watchdog watchdog;
    Sem sem(0, "polled");
    EXPECT_EQ(acquire_sem_etc(sem.id, 1, B_RELATIVE_TIMEOUT, 0), B_TIMED_OUT);
    release_sem(sem.id);
    EXPECT_EQ(acquire_sem_etc(sem.id, 1, B_RELATIVE_TIMEOUT, 0), B_OK);
    EXPECT_EQ(Count(sem.id), 0);
}

TEST(Semaphores, DeleteWakesEveryWaiter) {
    Watchdog watchdog;
    const sem_id sem = create_sem(0, "deleted");
    const sem_id started = create_sem(0, "started");
    constexpr int kWaiters = 4;
    std::vector<std::atomic<status_t>> results(kWaiters);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        results[i] = B_OK;
        waiters.emplace_back([&, i] {
            release_sem(started);
            // Half wait without limit, half with a timeout far beyond the test.
            results[i] = i % 2 ? acquire_sem(sem) : acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 60'000'000);
        });
    }
    ASSERT_EQ(acquire_sem_etc(started, kWaiters, B_RELATIVE_TIMEOUT, kLongWait), B_OK);
    snooze(50'000);  // let them settle into waiting
    for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(results[i].load(), B_OK) << "returned before the delete";

    ASSERT_EQ(delete_sem(sem), B_OK);
    for (auto& waiter : waiters) waiter.join();
    for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(results[i].load(), B_BAD_SEM_ID) << "waiter " << i;
    delete_sem(started);
}

// The program's render and calculation threads take turns through "read"
// (0) and "write" (1); the data between them is guarded by nothing else.
TEST(Semaphores, ReadWritePairAlternates) {
    Watchdog watchdog;
    Sem read(0, "read");
    Sem write(1, "write");
    constexpr int kRounds = 2000;
    int shared = 0;  // plain on purpose: the semaphores order the accesses
    std::thread producer([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (acquire_sem(write.id) != B_OK) return;
            ++shared;
            release_sem(read.id);
        }
    });
    int mismatches = 0;
    for (int i = 0; i < kRounds; ++i) {
        if (acquire_sem(read.id) != B_OK) break;
        if (shared != i + 1) ++mismatches;
        release_sem(write.id);
    }
    producer.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(Count(read.id), 0);
    EXPECT_EQ(Count(write.id), 1);
}

}  // namespace
