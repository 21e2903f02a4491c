// The kernel kit on the standard library and POSIX threads.
#include "kernel/OS.h"
#include "backend/waits.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <new>
#include <system_error>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct ThreadRecord {
    thread_func func = nullptr;
    void* data = nullptr;
    int32 priority = B_NORMAL_PRIORITY;
    std::string name;
    std::mutex mutex;
    std::condition_variable resumed_cv;
    bool resumed = false;
    status_t exit_value = 0;
    std::thread thread;
    // Set, under `mutex`, once a thread waits for this one; `wake` is the
    // thread's EndWatch, if one lives.
    std::atomic<bool> asked_to_end{false};
    void (*wake)(void*) = nullptr;
    void* wake_data = nullptr;
};

struct Semaphore {
    std::string name;
    std::mutex mutex;
    std::condition_variable cv;
    int32 count = 0;
    bool deleted = false;
};

// The kernel kit's state: its threads and semaphores, for the whole
// process. Made at first use and never destroyed, so threads still running
// at exit never meet a destroyed table.
struct Tables {
    std::mutex mutex;
    std::map<thread_id, std::shared_ptr<ThreadRecord>> threads;
    std::map<sem_id, std::shared_ptr<Semaphore>> sems;
    std::atomic<int32> next_thread{1};
    int32 next_sem = 1;
};

Tables& tables() {
    static Tables* t = new Tables;
    return *t;
}

// What the kernel kit knows of the calling thread.
struct ThisThread {
    thread_id self = 0;  // given at spawn_thread, or at the first find_thread
    bool spawned = false;
    ThreadRecord* record = nullptr;  // a spawned thread's own, which outlives it
    kits::WaitHook wait_hook = nullptr;
};
thread_local ThisThread t_this;

std::shared_ptr<ThreadRecord> find_record(thread_id id) {
    Tables& t = tables();
    std::lock_guard lock(t.mutex);
    auto it = t.threads.find(id);
    return it == t.threads.end() ? nullptr : it->second;
}

std::shared_ptr<Semaphore> find_sem(sem_id id) {
    Tables& t = tables();
    std::lock_guard lock(t.mutex);
    auto it = t.sems.find(id);
    return it == t.sems.end() ? nullptr : it->second;
}

void set_os_thread_name(pthread_t handle, const std::string& name) {
    char buffer[16];
    std::strncpy(buffer, name.c_str(), sizeof buffer - 1);
    buffer[sizeof buffer - 1] = '\0';
    pthread_setname_np(handle, buffer);
}

// A stack of the thread's own for signal handlers: a thread that overflowed
// its stack has none left, and a fatal signal's last words need one. Given
// back as the thread ends. A thread that has one already (a sanitizer's,
// which it takes back itself) keeps it.
class AlternateStack {
public:
    AlternateStack() {
        stack_t current = {};
        if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
        memory_.reset(new (std::nothrow) char[kSize]);
        if (!memory_) return;
        stack_t stack = {};
        stack.ss_sp = memory_.get();
        stack.ss_size = kSize;
        if (sigaltstack(&stack, nullptr) != 0) memory_.reset();
    }
    ~AlternateStack() {
        if (!memory_) return;
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;

private:
    static constexpr size_t kSize = 64 * 1024;
    std::unique_ptr<char[]> memory_;
};

}  // namespace

thread_id spawn_thread(thread_func func, const char* name, int32 priority, void* data) {
    if (func == nullptr) return B_BAD_VALUE;
    std::shared_ptr<ThreadRecord> record;
    const thread_id id = tables().next_thread.fetch_add(1);
    try {
        record = std::make_shared<ThreadRecord>();
        record->func = func;
        record->data = data;
        record->priority = priority;
        record->name = name ? name : "";
        std::lock_guard lock(tables().mutex);
        tables().threads[id] = record;
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    ThreadRecord* r = record.get();
    try {
        // The record outlives the thread: the table holds it until the
        // thread is waited for, and the waiter joins before dropping it.
        r->thread = std::thread([r, id] {
            t_this.self = id;
            t_this.spawned = true;
            t_this.record = r;
            const AlternateStack alternate;
            {
                std::unique_lock lock(r->mutex);
                kits::Wait(r->resumed_cv, lock, [r] { return r->resumed; });
            }
            r->exit_value = r->func(r->data);
        });
    } catch (const std::exception& error) {
        // No room for another thread (EAGAIN: its stack, or a limit), or for
        // what the library needs to start one.
        std::lock_guard lock(tables().mutex);
        tables().threads.erase(id);
        return dynamic_cast<const std::bad_alloc*>(&error) != nullptr ? B_NO_MEMORY : B_NO_MORE_THREADS;
    }
    set_os_thread_name(r->thread.native_handle(), r->name);
    return id;
}

status_t resume_thread(thread_id thread) {
    auto record = find_record(thread);
    if (!record) return B_BAD_THREAD_ID;
    std::lock_guard lock(record->mutex);
    if (record->resumed) return B_BAD_THREAD_STATE;
    record->resumed = true;
    record->resumed_cv.notify_one();
    return B_OK;
}

status_t wait_for_thread(thread_id thread, status_t* exitValue) {
    // A thread cannot wait for itself; its record stays in the table, since
    // dropping it here would destroy the running thread's std::thread.
    if (thread == t_this.self) return B_BAD_THREAD_ID;
    std::shared_ptr<ThreadRecord> record;
    {
        Tables& t = tables();
        std::lock_guard lock(t.mutex);
        auto it = t.threads.find(thread);
        if (it == t.threads.end()) return B_BAD_THREAD_ID;
        record = it->second;
        t.threads.erase(it);  // one waiter per thread
    }
    {
        std::lock_guard lock(record->mutex);
        record->asked_to_end = true;
        if (record->wake != nullptr) record->wake(record->wake_data);
        if (!record->resumed) {
            record->resumed = true;
            record->resumed_cv.notify_one();
        }
    }
    kits::Wait(true, [&] { record->thread.join(); });
    if (exitValue) *exitValue = record->exit_value;
    return B_OK;
}

thread_id find_thread(const char* name) {
    if (name != nullptr) {
        Tables& t = tables();
        std::lock_guard lock(t.mutex);
        for (const auto& [id, record] : t.threads)
            if (record->name == name) return id;
        return B_NAME_NOT_FOUND;
    }
    if (t_this.self == 0) t_this.self = tables().next_thread.fetch_add(1);
    return t_this.self;
}

sem_id create_sem(int32 count, const char* name) {
    if (count < 0) return B_BAD_VALUE;
    try {
        auto sem = std::make_shared<Semaphore>();
        sem->count = count;
        sem->name = name ? name : "";
        Tables& t = tables();
        std::lock_guard lock(t.mutex);
        if (t.next_sem == INT32_MAX) return B_NO_MORE_SEMS;  // ids are never reused
        const sem_id id = t.next_sem++;
        t.sems[id] = std::move(sem);
        return id;
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
}

status_t delete_sem(sem_id id) {
    std::shared_ptr<Semaphore> sem;
    {
        Tables& t = tables();
        std::lock_guard lock(t.mutex);
        auto it = t.sems.find(id);
        if (it == t.sems.end()) return B_BAD_SEM_ID;
        sem = it->second;
        t.sems.erase(it);
    }
    std::lock_guard lock(sem->mutex);
    sem->deleted = true;
    sem->cv.notify_all();
    return B_OK;
}

status_t acquire_sem(sem_id sem) { return acquire_sem_etc(sem, 1, 0, 0); }

status_t acquire_sem_etc(sem_id id, int32 count, uint32 flags, bigtime_t timeout) {
    if (count < 1) return B_BAD_VALUE;
    auto sem = find_sem(id);
    if (!sem) return B_BAD_SEM_ID;
    const bool long_wait = !(flags & B_RELATIVE_TIMEOUT) || timeout > kits::kLongWait;
    std::unique_lock lock(sem->mutex);
    auto ready = [&] { return sem->deleted || sem->count >= count; };
    if (flags & B_RELATIVE_TIMEOUT) {
        const auto deadline = Clock::now() + std::chrono::microseconds(std::max<bigtime_t>(timeout, 0));
        if (!kits::WaitUntil(sem->cv, lock, deadline, long_wait, ready)) return B_TIMED_OUT;
    } else if (flags & B_ABSOLUTE_TIMEOUT) {
        const auto deadline = Clock::time_point(std::chrono::microseconds(timeout));
        if (!kits::WaitUntil(sem->cv, lock, deadline, long_wait, ready)) return B_TIMED_OUT;
    } else {
        kits::Wait(sem->cv, lock, ready);
    }
    if (sem->deleted) return B_BAD_SEM_ID;
    sem->count -= count;
    return B_OK;
}

status_t release_sem(sem_id sem) { return release_sem_etc(sem, 1, 0); }

status_t release_sem_etc(sem_id id, int32 count, uint32 /*flags*/) {
    if (count < 0) return B_BAD_VALUE;
    auto sem = find_sem(id);
    if (!sem) return B_BAD_SEM_ID;
    std::lock_guard lock(sem->mutex);
    if (sem->count > INT32_MAX - count) return B_BAD_VALUE;
    sem->count += count;
    sem->cv.notify_all();
    return B_OK;
}

status_t get_sem_count(sem_id id, int32* count) {
    auto sem = find_sem(id);
    if (!sem) return B_BAD_SEM_ID;
    if (!count) return B_BAD_VALUE;
    std::lock_guard lock(sem->mutex);
    *count = sem->count;
    return B_OK;
}

status_t get_sem_info(sem_id id, sem_info* info) {
    auto sem = find_sem(id);
    if (!sem) return B_BAD_SEM_ID;
    if (!info) return B_BAD_VALUE;
    std::lock_guard lock(sem->mutex);
    info->sem = id;
    std::strncpy(info->name, sem->name.c_str(), sizeof info->name - 1);
    info->name[sizeof info->name - 1] = '\0';
    info->count = sem->count;
    return B_OK;
}

bigtime_t system_time() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

status_t snooze(bigtime_t microseconds) {
    const auto span = std::chrono::microseconds(std::max<bigtime_t>(microseconds, 0));
    kits::Wait(microseconds > kits::kLongWait, [&] { std::this_thread::sleep_for(span); });
    return B_OK;
}

namespace kits {

void SetWaitHook(WaitHook hook) { t_this.wait_hook = hook; }

void BeforeWait(bool long_wait) {
    if (t_this.wait_hook != nullptr) t_this.wait_hook(long_wait);
}

bool InSpawnedThread() { return t_this.spawned; }

bool AskedToEnd() { return t_this.record != nullptr && t_this.record->asked_to_end.load(); }

EndWatch::EndWatch(void (*wake)(void*), void* data) {
    ThreadRecord* record = t_this.record;
    if (record == nullptr || wake == nullptr) return;
    std::lock_guard lock(record->mutex);
    record->wake = wake;
    record->wake_data = data;
    watching_ = true;
}

EndWatch::~EndWatch() {
    if (!watching_) return;
    // Under the record's lock: a join that calls the wake-up has finished
    // with it before this returns.
    std::lock_guard lock(t_this.record->mutex);
    t_this.record->wake = nullptr;
    t_this.record->wake_data = nullptr;
}

}  // namespace kits
