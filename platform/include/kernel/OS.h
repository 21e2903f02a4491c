// OS.h — the kernel kit: threads and counting semaphores.
//
// Threads are real operating-system threads. A spawned thread waits until
// resume_thread(); its name reaches the system (ps -T, /proc, debuggers);
// wait_for_thread() returns once the thread function has returned, with its
// result. Semaphores keep a count and a name; acquiring blocks while the count
// is below the amount asked for. All functions may be called from any thread.
// Ids rise in the order of creation: a thread spawned (or a semaphore
// created) later than another has a larger id.
#pragma once

#include "support/SupportDefs.h"

using thread_id = int32;
using sem_id = int32;
using thread_func = int32 (*)(void*);

inline constexpr int32 B_OS_NAME_LENGTH = 32;

// Priorities. Every thread runs at the system's normal scheduling class; the
// value is kept and reported but changes nothing.
inline constexpr int32 B_LOW_PRIORITY = 5;
inline constexpr int32 B_NORMAL_PRIORITY = 10;
inline constexpr int32 B_DISPLAY_PRIORITY = 15;
inline constexpr int32 B_URGENT_DISPLAY_PRIORITY = 20;

// Flags of acquire_sem_etc(). A relative timeout is in microseconds.
inline constexpr uint32 B_TIMEOUT = 0x8;
inline constexpr uint32 B_RELATIVE_TIMEOUT = 0x8;
inline constexpr uint32 B_ABSOLUTE_TIMEOUT = 0x10;

// Creates a thread that waits until resume_thread(). The name is cut to what
// the system keeps (15 bytes). Returns the new thread's id (> 0), or
// B_NO_MORE_THREADS when the system cannot make another thread (no room for
// its stack, a limit reached), B_NO_MEMORY when the kit cannot record it.
thread_id spawn_thread(thread_func func, const char* name, int32 priority, void* data);
// Lets a spawned thread start. B_BAD_THREAD_STATE if it already runs.
status_t resume_thread(thread_id thread);
// Waits until the thread function has returned and stores its result. A
// thread that was never resumed is resumed first. Each thread can be waited
// for once; afterwards its id is unknown (B_BAD_THREAD_ID).
status_t wait_for_thread(thread_id thread, status_t* exitValue);
// The calling thread's id; threads not made by spawn_thread get one too.
thread_id find_thread(const char* name);

// Counting semaphores. create_sem returns the new id (> 0), B_BAD_VALUE for
// a negative count, B_NO_MEMORY or B_NO_MORE_SEMS when none can be made.
sem_id create_sem(int32 count, const char* name);
status_t delete_sem(sem_id sem);  // waiters return B_BAD_SEM_ID
status_t acquire_sem(sem_id sem);
// flags: 0 (wait without limit) or B_RELATIVE_TIMEOUT with a timeout in
// microseconds (0 polls); B_TIMED_OUT when the time passes first.
status_t acquire_sem_etc(sem_id sem, int32 count, uint32 flags, bigtime_t timeout);
status_t release_sem(sem_id sem);
status_t release_sem_etc(sem_id sem, int32 count, uint32 flags);
status_t get_sem_count(sem_id sem, int32* count);

struct sem_info {
    sem_id sem;
    char name[B_OS_NAME_LENGTH];
    int32 count;
};
status_t get_sem_info(sem_id sem, sem_info* info);

// Microseconds since an arbitrary fixed point (steady clock).
bigtime_t system_time();
// Sleeps for the given number of microseconds.
status_t snooze(bigtime_t microseconds);
