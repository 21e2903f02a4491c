// Preloaded into the program (LD_PRELOAD) by the hostile-surroundings test:
// a library that falls in the drawing thread. At the frame numbered by
// GL_FALL_FRAME (default 3) its glRotatef makes the fault that
// GL_FALL_SIGNAL names (SEGV, BUS, FPE, ILL, TRAP, ABRT, or OVERFLOW for a
// SIGSEGV of a stack overflowed), the way a library's own bug would: a
// write through a null pointer, a read of a mapped file past its end, an
// integer division by zero, an undefined instruction, a breakpoint,
// abort(), a recursion with no end; or TOGETHER, a write through a null
// pointer in the drawing thread and in three threads of the library's own
// ("gl-fall") at the same moment. Without GL_FALL_SIGNAL it only passes
// every call on.
//
// Of threads that fall together whichever ends the process first silences
// the rest, so that a second crash line could go unseen by chance: with
// TOGETHER the first write of a crash line ("<program>: crashed: ...")
// waits, once written, up to half a second for a second one, which goes out
// at once. (Half a second is well within the two seconds a thread that did
// not speak waits before it ends the process.)
#define _GNU_SOURCE
#include <GL/gl.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <time.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static volatile int zero = 0, seven = 7;

// Each call takes a page of the stack, and calls itself again (while a
// counter the compiler cannot see through says so: for ever).
static volatile int endless = 1;
__attribute__((noinline)) static int deeper(int n) {
    volatile char page[4096];
    page[0] = (char)n;
    return endless ? deeper(n + 1) + page[0] : n;
}

// The threads that fall together wait for each other here, then all write
// through a null pointer at once.
enum { TOGETHER = 4 };
static pthread_barrier_t together;

static void segv(void) { *(volatile int*)(uintptr_t)zero = 1; }

static void* fall_together(void* unused) {
    (void)unused;
    pthread_barrier_wait(&together);
    segv();
    return NULL;
}

static atomic_int falling_together;
static atomic_int crash_lines;
static ssize_t (*real_write)(int, const void*, size_t);

__attribute__((constructor)) static void find_write(void) {
    real_write = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
}

// In a signal handler too: system calls and atomics only.
ssize_t write(int fd, const void* data, size_t size) {
    const ssize_t written = real_write != NULL ? real_write(fd, data, size) : -1;
    static const char crashed[] = ": crashed: ";
    if (!atomic_load(&falling_together) || written <= 0 || memmem(data, size, crashed, sizeof crashed - 1) == NULL)
        return written;
    if (atomic_fetch_add(&crash_lines, 1) == 0) {
        const struct timespec tick = {0, 10 * 1000 * 1000};
        for (int i = 0; i < 50 && atomic_load(&crash_lines) < 2; ++i) nanosleep(&tick, NULL);
    }
    return written;
}

static void fall(const char* how) {
    if (strcmp(how, "SEGV") == 0) {
        segv();
    } else if (strcmp(how, "BUS") == 0) {
        // A page of a file that has no byte there.
        FILE* empty = tmpfile();
        volatile char* page = empty ? mmap(NULL, 4096, PROT_READ, MAP_PRIVATE, fileno(empty), 0) : MAP_FAILED;
        if (page != MAP_FAILED) (void)page[0];
    } else if (strcmp(how, "FPE") == 0) {
        volatile int n = seven / zero;  // (1 / x would be worked out without a division)
        (void)n;
    } else if (strcmp(how, "ILL") == 0) {
        __builtin_trap();
    } else if (strcmp(how, "TRAP") == 0) {
#if defined(__x86_64__) || defined(__i386__)
        __asm__ volatile("int3");
#else
        __builtin_debugtrap();
#endif
    } else if (strcmp(how, "ABRT") == 0) {
        abort();
    } else if (strcmp(how, "OVERFLOW") == 0) {
        (void)deeper(0);
    } else if (strcmp(how, "TOGETHER") == 0) {
        atomic_store(&falling_together, 1);
        pthread_barrier_init(&together, NULL, TOGETHER);
        for (int i = 1; i < TOGETHER; ++i) {
            pthread_t thread;
            if (pthread_create(&thread, NULL, fall_together, NULL) != 0) segv();  // alone, then
            pthread_setname_np(thread, "gl-fall");
        }
        pthread_barrier_wait(&together);
        segv();
    }
}

void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) {
    static void (*real)(GLfloat, GLfloat, GLfloat, GLfloat);
    static int calls;
    if (real == NULL) real = (void (*)(GLfloat, GLfloat, GLfloat, GLfloat))dlsym(RTLD_NEXT, "glRotatef");
    const char* how = getenv("GL_FALL_SIGNAL");
    const char* frame = getenv("GL_FALL_FRAME");
    // Three turns a frame.
    if (how != NULL && ++calls == 3 * (frame ? atoi(frame) : 3)) fall(how);
    if (real != NULL) real(angle, x, y, z);
}
