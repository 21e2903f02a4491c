/* swap_counter — an LD_PRELOAD library for wayland_bench.py. It stands in
 * for eglSwapBuffers and glXSwapBuffers, counts the calls and notes the
 * CLOCK_MONOTONIC time of the last one in a file named by SWAP_COUNTER_FILE
 * (two 64-bit words, mapped shared), and hands each call on to the real
 * one. The harness reads the file while the program runs. Without the
 * variable the library only passes calls on.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

static _Atomic uint64_t *counter; /* [0] swaps, [1] time of the last, ns */

__attribute__((constructor)) static void open_counter(void) {
    const char *path = getenv("SWAP_COUNTER_FILE");
    if (path == NULL) return;
    int fd = open(path, O_RDWR);
    if (fd < 0) return;
    void *map = mmap(NULL, 16, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map != MAP_FAILED) counter = map;
}

/* One more frame presented. */
static void count(void) {
    if (counter == NULL) return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    atomic_store(&counter[1], (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec);
    atomic_fetch_add(&counter[0], 1);
}

unsigned eglSwapBuffers(void *display, void *surface) {
    static unsigned (*real)(void *, void *);
    if (real == NULL) real = (unsigned (*)(void *, void *))dlsym(RTLD_NEXT, "eglSwapBuffers");
    count();
    return real(display, surface);
}

void glXSwapBuffers(void *display, unsigned long drawable) {
    static void (*real)(void *, unsigned long);
    if (real == NULL) real = (void (*)(void *, unsigned long))dlsym(RTLD_NEXT, "glXSwapBuffers");
    count();
    real(display, drawable);
}
