/* gl_capture — an LD_PRELOAD library that captures the vertices the built
 * program draws, from outside it: it stands in for glVertexPointer and
 * glDrawElements, keeps the 8 vertices (24 floats) behind the current
 * vertex pointer at each filled draw (GL_QUADS) of the render thread
 * ("drawThread"), and passes every call on to the real one
 * (dlsym(RTLD_NEXT)). Once GL_CAPTURE_CUBES cubes are kept (3000 unless
 * set) it writes them, in drawing order, as native floats to the file named
 * by GL_CAPTURE_FILE (through a temporary file and a rename, so the file
 * appears whole) and keeps nothing more. Without GL_CAPTURE_FILE it only
 * passes calls on. */
#define _GNU_SOURCE
#include <GL/gl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static __thread const GLvoid* vertex_pointer;
static __thread GLint vertex_size;
static __thread GLenum vertex_type;
static __thread GLsizei vertex_stride;

/* Touched only by the render thread once it draws. */
static float* kept;
static long wanted = -1;
static long count;

static void (*next_vertex_pointer)(GLint, GLenum, GLsizei, const GLvoid*);
static void (*next_draw_elements)(GLenum, GLsizei, GLenum, const GLvoid*);

/* The real entry points, found once the program and its libGL are loaded. */
__attribute__((constructor)) static void find_next(void) {
    next_vertex_pointer = (void (*)(GLint, GLenum, GLsizei, const GLvoid*))dlsym(RTLD_NEXT, "glVertexPointer");
    next_draw_elements = (void (*)(GLenum, GLsizei, GLenum, const GLvoid*))dlsym(RTLD_NEXT, "glDrawElements");
}

static int in_render_thread(void) {
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return strcmp(name, "drawThread") == 0;
}

static void write_out(void) {
    const char* path = getenv("GL_CAPTURE_FILE");
    char partial[4096];
    snprintf(partial, sizeof partial, "%s.partial", path);
    const int fd = open(partial, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    const char* bytes = (const char*)kept;
    size_t left = (size_t)wanted * 24 * sizeof(float);
    while (left > 0) {
        const ssize_t n = write(fd, bytes, left);
        if (n <= 0) break;
        bytes += n;
        left -= (size_t)n;
    }
    close(fd);
    if (left == 0) rename(partial, path);
}

static void keep(void) {
    if (wanted < 0) {
        const char* path = getenv("GL_CAPTURE_FILE");
        const char* cubes = getenv("GL_CAPTURE_CUBES");
        wanted = path == NULL ? 0 : cubes != NULL ? atol(cubes) : 3000;
        if (wanted > 0) kept = malloc((size_t)wanted * 24 * sizeof(float));
        if (kept == NULL) wanted = 0;
    }
    if (count >= wanted || vertex_pointer == NULL || vertex_size != 3 || vertex_type != GL_FLOAT ||
        (vertex_stride != 0 && vertex_stride != 3 * (GLsizei)sizeof(float)))
        return;
    memcpy(kept + count * 24, vertex_pointer, 24 * sizeof(float));
    if (++count == wanted) write_out();
}

void glVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* pointer) {
    vertex_pointer = pointer;
    vertex_size = size;
    vertex_type = type;
    vertex_stride = stride;
    next_vertex_pointer(size, type, stride, pointer);
}

void glDrawElements(GLenum mode, GLsizei n, GLenum type, const GLvoid* indices) {
    if (mode == GL_QUADS && in_render_thread()) keep();
    next_draw_elements(mode, n, type, indices);
}
