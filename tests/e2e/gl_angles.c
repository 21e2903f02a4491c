// Preloaded into the program (LD_PRELOAD) by the end-to-end tests: passes
// every glRotatef and glViewport on to the real one and logs the rotations
// of each frame and each viewport set; and, asked to, stands in for a GL
// driver that hangs.
//
// A frame turns the scene about X, then Y, then Z; at the turn about Z the
// three angles of the frame go out as one line "X Y Z" to the file named
// by GL_ANGLES_LOG, in one write, appended. A viewport goes out as a line
// "viewport X Y WIDTH HEIGHT" where it is set, so the frames after it are
// drawn with it. Without GL_ANGLES_LOG nothing is logged.
//
// With GL_SWAPS_BEFORE_HANG=N, the buffer swaps (glXSwapBuffers on X11,
// eglSwapBuffers on Wayland) after the first N never return: the calling
// thread waits for good, as in a driver that stopped answering. Without it
// every swap is passed on.
#define _GNU_SOURCE
#include <GL/gl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int log_fd = -1;
static float angles[3];  // of the frame being drawn: X, Y, Z
static long swaps_before_hang = -1;
static atomic_long swaps;

static void log_line(const char* line, int n) {
    if (n <= 0) return;
    const ssize_t written = write(log_fd, line, (size_t)n);
    (void)written;  // a line not logged shows as a gap in the log
}

__attribute__((constructor)) static void open_log(void) {
    const char* path = getenv("GL_ANGLES_LOG");
    if (path != NULL && *path != '\0') log_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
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
            log_line(line, snprintf(line, sizeof line, "%g %g %g\n", angles[0], angles[1], angles[2]));
        }
    }
    if (real != NULL) real(angle, x, y, z);
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    static void (*real)(GLint, GLint, GLsizei, GLsizei);
    if (real == NULL) real = (void (*)(GLint, GLint, GLsizei, GLsizei))dlsym(RTLD_NEXT, "glViewport");
    if (log_fd >= 0) {
        char line[80];
        log_line(line, snprintf(line, sizeof line, "viewport %d %d %d %d\n", x, y, width, height));
    }
    if (real != NULL) real(x, y, width, height);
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
    maybe_hang();
    if (real != NULL) real(display, drawable);
}

unsigned eglSwapBuffers(void* display, void* surface) {
    static unsigned (*real)(void*, void*);
    if (real == NULL) real = (unsigned (*)(void*, void*))dlsym(RTLD_NEXT, "eglSwapBuffers");
    maybe_hang();
    return real != NULL ? real(display, surface) : 0;
}
