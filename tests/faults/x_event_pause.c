// Preloaded into the program (LD_PRELOAD) by the stress test: a busy
// machine's scheduler at the worst moment, every time. Whenever Xlib turns
// an event from the wire into its own form it first works out the event's
// full sequence number from the last one it knows was read
// (_XSetLastRequestRead, which libX11 calls through its own PLT, so a
// preloaded one stands in). Here the calling thread first pauses for
// X_EVENT_PAUSE_US microseconds (2000 unless set), as a thread preempted
// just there would, and then the real function runs as always. Nothing
// else changes: a thread that never has Xlib convert an event never pauses.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <time.h>

typedef unsigned long (*SetLastRequestRead)(void* display, void* reply);

static SetLastRequestRead real_set_last_request_read;
static long pause_us;

// Read once at load, before any thread of the program's can call.
__attribute__((constructor)) static void load(void) {
    real_set_last_request_read = (SetLastRequestRead)dlsym(RTLD_NEXT, "_XSetLastRequestRead");
    const char* value = getenv("X_EVENT_PAUSE_US");
    pause_us = value != NULL && *value != '\0' ? strtol(value, NULL, 10) : 2000;
}

unsigned long _XSetLastRequestRead(void* display, void* reply) {
    if (pause_us > 0) {
        struct timespec pause = {pause_us / 1000000, (pause_us % 1000000) * 1000};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
    return real_set_last_request_read(display, reply);
}
