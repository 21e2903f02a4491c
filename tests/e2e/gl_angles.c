// Preloaded into the program (LD_PRELOAD) by the end-to-end tests: passes
// every glRotatef, glViewport and buffer swap on to the real one and logs
// the rotations of each frame, each viewport set and each frame presented;
// and, asked to, stands in for a GL driver that hangs.
//
// A frame turns the scene about X, then Y, then Z; at the turn about Z the
// three angles of the frame go out as one line "X Y Z" to the file named
// by GL_ANGLES_LOG, in one write, appended. A viewport goes out as a line
// "viewport X Y WIDTH HEIGHT" where it is set, so the frames after it are
// drawn with it. Without GL_ANGLES_LOG nothing is logged.
//
// Each frame presented (glXSwapBuffers on X11, eglSwapBuffers on Wayland)
// goes out as one line, the CLOCK_MONOTONIC time of the call in
// nanoseconds, to the file named by GL_SWAPS_LOG, appended, before the
// call is handed on. Without GL_SWAPS_LOG swaps are not logged.
//
// With GL_SWAPS_BEFORE_HANG=N, the buffer swaps after the first N never
// return: the calling thread waits for good, as in a driver that stopped
// answering. Without it every swap is passed on.
#define _GNU_SOURCE
#include <GL/gl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static int log_fd = -1;
static int swaps_fd = -1;
static float angles[3];  // of the frame being drawn: X, Y, Z
static long swaps_before_hang = -1;
static atomic_long swaps;

static void log_line(int fd, const char* line, int n) {
    if (fd < 0 || n <= 0) return;
    const ssize_t written = write(fd, line, (size_t)n);
    (void)written;  // a line not logged shows as a gap in the log
}

static int open_log(const char* variable) {
    const char* path = getenv(variable);
    if (path == NULL || *path == '\0') return -1;
    return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

__attribute__((constructor)) static void open_logs(void) {
    log_fd = open_log("GL_ANGLES_LOG");
    swaps_fd = open_log("GL_SWAPS_LOG");
    const char* hang = getenv("GL_SWAPS_BEFORE_HANG");
    if (hang != NULL && *hang != '\0') swaps_before_hang = atol(hang);
}

void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) {
    static void (*real)(GLfloat, GLfloat, GLfloat, GLfloat);
    if (real == NULL) real = (void (*)(GLfloat, GLfloat, GLfloat, GLfloat))dlsym(RTLD_NEXT, "glRotatef");
    if (log_fd >= 0) {
        const int axis = x != 0 ? 0 : y != 0 ? 1 : 2;
        angles[axis] = angle;
        if (axis == 2) {
            char line[64];
            log_line(log_fd, line, snprintf(line, sizeof line, "%g %g %g\n", angles[0], angles[1], angles[2]));
        }
    }
    if (real != NULL) real(angle, x, y, z);
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    static void (*real)(GLint, GLint, GLsizei, GLsizei);
    if (real == NULL) real = (void (*)(GLint, GLint, GLsizei, GLsizei))dlsym(RTLD_NEXT, "glViewport");
    if (log_fd >= 0) {
        char line[80];
        log_line(log_fd, line, snprintf(line, sizeof line, "viewport %d %d %d %d\n", x, y, width, height));
    }
    if (real != NULL) real(x, y, width, height);
}

// One frame presented.
static void log_swap(void) {
    if (swaps_fd < 0) return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[32];
    log_line(swaps_fd, line, snprintf(line, sizeof line, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec));
}

// Past the swaps allowed, the caller waits for good (signal handlers still
// run in it).
static void maybe_hang(void) {
    if (swaps_before_hang < 0 || atomic_fetch_add(&swaps, 1) < swaps_before_hang) return;
    for (;;) pause();
}

void glXSwapBuffers(void* display, unsigned long drawable) {
    static void (*real)(void*, unsigned long);
    if (real == NULL) real = (void (*)(void*, unsigned long))dlsym(RTLD_NEXT, "glXSwapBuffers");
    log_swap();
    maybe_hang();
    if (real != NULL) real(display, drawable);
}

unsigned eglSwapBuffers(void* display, void* surface) {
    static unsigned (*real)(void*, void*);
    if (real == NULL) real = (unsigned (*)(void*, void*))dlsym(RTLD_NEXT, "eglSwapBuffers");
    log_swap();
    maybe_hang();
    return real != NULL ? real(display, surface) : 0;
}
