/* gl_tap — the one library the tests and the benchmarks preload into the
 * program (LD_PRELOAD) to watch its GL stream and its buffer swaps from
 * outside. It stands in for a few GL, GLX, EGL, xcb and pthread calls and
 * hands every call on to the real one (dlsym(RTLD_NEXT)). Each feature is
 * on only when its environment variable is set (and not empty), as read
 * once at load (tap_load, the constructor); with none set every stand-in
 * only passes the call on, and nothing is opened, mapped, started or
 * loaded. libxcb is not linked: it is looked up when the probe needs it, so
 * a native Wayland process that did not ask for the probe never loads it.
 *
 * GL_ANGLES_LOG=FILE (appended, one write per line)
 *     A frame turns the scene about X, then Y, then Z (glRotatef); at the
 *     turn about Z the frame's three angles go out as one line "X Y Z"
 *     (%g). Each glViewport goes out where it is set, as a line
 *     "viewport X Y WIDTH HEIGHT", so the frames after it are drawn with it.
 * GL_SWAPS_LOG=FILE (appended)
 *     Each frame presented (glXSwapBuffers, eglSwapBuffers) goes out as one
 *     line, the CLOCK_MONOTONIC time of the call in nanoseconds, before the
 *     call is handed on.
 * GL_SWAPS_BEFORE_HANG=N
 *     The buffer swaps after the first N never return: the calling thread
 *     waits for good (signal handlers still run in it), as in a driver that
 *     stopped answering.
 * GL_SWAP_DELAY_MS=N
 *     Each buffer swap waits N ms (CLOCK_MONOTONIC, whatever signals come)
 *     before it is handed on, as in a driver that draws slowly: a frame
 *     takes at least that long.
 * GL_CAPTURE_FILE=FILE, GL_CAPTURE_CUBES=N (3000 unless set)
 *     At each filled draw (glDrawElements of GL_QUADS) of the render thread
 *     ("drawThread") the 8 vertices (24 floats) behind the current vertex
 *     pointer (glVertexPointer: 3 floats each, packed) are kept. Once N
 *     cubes are kept they go out, in drawing order, as native floats,
 *     through FILE.partial and a rename, so FILE appears whole; then
 *     nothing more is kept.
 * SWAP_COUNTER_FILE=FILE (made by the reader, at least 16 bytes)
 *     Two 64-bit native words, mapped shared: the swaps called so far
 *     (glXSwapBuffers, eglSwapBuffers) and the CLOCK_MONOTONIC time of the
 *     last, in nanoseconds. The time is stored before the count.
 * SWAP_PROBE_FILE=FILE (made here, mapped shared)
 *     The program's life on the same clock, read while it runs and after:
 *      - every glXSwapBuffers, its entry and return times and drawable;
 *      - when each drawable a GL context is made current on (glXMakeCurrent,
 *        glXMakeContextCurrent, reached long before the window is shown)
 *        becomes viewable (mapped, with all its ancestors). A watcher
 *        thread, started at the first of them, opens its own X connection,
 *        selects VisibilityChange on each drawable (VisibilityNotify comes
 *        when a window goes from not viewable to viewable) and also asks
 *        for the map state every 2 ms, in case an event is missed. It ends
 *        once the first frame is presented, or after 30 s;
 *      - the first frame presented: the first swap whose call starts after
 *        the watcher saw its drawable viewable (the viewable time is read
 *        before the clock, so that swap really started after the map);
 *      - when the toolkit reads the window manager's WM_DELETE_WINDOW from
 *        its X connection (xcb_wait_for_event, xcb_poll_for_event,
 *        xcb_poll_for_queued_event), so that the close path splits into
 *        delivery and the program's own shutdown;
 *      - the first pthread_join after it (the window's thread joining the
 *        render thread, once it has told the threads to stop), called and
 *        returned;
 *      - this library's destructor: it runs after the program's static
 *        destructors and, the library being initialised among the first,
 *        after most libraries' destructors; what follows is mostly the
 *        kernel's part.
 *     No system call is added to a swap and nothing is written at exit.
 *     Layout, 64-bit little-endian words: a header of H_WORDS words (the
 *     H_* fields below, then from H_SLOTS up to MAX_SLOTS drawable slots of
 *     four words: drawable, when the watcher started watching it, when it
 *     was seen viewable, how: 1 event, 2 poll, 3 already viewable when first
 *     watched, 4 destroyed before it was viewable), then CAPACITY swap
 *     records of three words: entry time, return time, drawable. Swaps past
 *     the capacity are counted, not stored.
 */
#define _GNU_SOURCE
#include <GL/gl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h> /* types only: the functions are looked up */

typedef struct _XDisplay Display;
typedef unsigned long GLXDrawable;
typedef struct __GLXcontextRec* GLXContext;
typedef int Bool;

/* The next definition of a symbol, looked up at the first call. */
#define NEXT(type, name)                                 \
    static _Atomic(type) next_##name;                    \
    type next = atomic_load(&next_##name);               \
    if (next == NULL) atomic_store(&next_##name, next = (type)dlsym(RTLD_NEXT, #name))

static uint64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

/* The value of an environment variable, or NULL when unset or empty. */
static const char* variable(const char* name) {
    const char* value = getenv(name);
    return value != NULL && *value != '\0' ? value : NULL;
}

/* ---- Each feature's state, set once by tap_load ---------------------------- */

static int angles_fd = -1;            /* GL_ANGLES_LOG */
static int swaps_fd = -1;             /* GL_SWAPS_LOG */
static long swaps_before_hang = -1;   /* GL_SWAPS_BEFORE_HANG */
static long swap_delay_ms;            /* GL_SWAP_DELAY_MS */
static const char* capture_path;      /* GL_CAPTURE_FILE */
static long capture_wanted;           /* GL_CAPTURE_CUBES */
static float* capture_kept;
static _Atomic uint64_t* counter;     /* SWAP_COUNTER_FILE: [0] swaps, [1] time of the last */
static _Atomic uint64_t* header;      /* SWAP_PROBE_FILE */
static uint64_t* records;

static void probe_open(const char* path);

static int open_log(const char* name) {
    const char* path = variable(name);
    return path != NULL ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
}

static void counter_open(const char* path) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* map = mmap(NULL, 2 * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map != MAP_FAILED) counter = map;
}

__attribute__((constructor)) static void tap_load(void) {
    angles_fd = open_log("GL_ANGLES_LOG");
    swaps_fd = open_log("GL_SWAPS_LOG");
    const char* hang = variable("GL_SWAPS_BEFORE_HANG");
    if (hang != NULL) swaps_before_hang = atol(hang);
    const char* delay = variable("GL_SWAP_DELAY_MS");
    if (delay != NULL) swap_delay_ms = atol(delay);
    capture_path = variable("GL_CAPTURE_FILE");
    if (capture_path != NULL) {
        const char* cubes = variable("GL_CAPTURE_CUBES");
        capture_wanted = cubes != NULL ? atol(cubes) : 3000;
        if (capture_wanted > 0) capture_kept = malloc((size_t)capture_wanted * 24 * sizeof(float));
        if (capture_kept == NULL) capture_path = NULL;
    }
    const char* count_path = variable("SWAP_COUNTER_FILE");
    if (count_path != NULL) counter_open(count_path);
    const char* probe_path = variable("SWAP_PROBE_FILE");
    if (probe_path != NULL) probe_open(probe_path);
}

/* ---- GL_ANGLES_LOG: the turns of each frame and the viewports ------------- */

static float angles[3]; /* of the frame being drawn: X, Y, Z */

static void log_line(int fd, const char* line, int n) {
    if (n <= 0) return;
    const ssize_t written = write(fd, line, (size_t)n);
    (void)written; /* a line not logged shows as a gap in the log */
}

void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) {
    typedef void (*Fn)(GLfloat, GLfloat, GLfloat, GLfloat);
    NEXT(Fn, glRotatef);
    if (angles_fd >= 0) {
        const int axis = x != 0 ? 0 : y != 0 ? 1 : 2;
        angles[axis] = angle;
        if (axis == 2) {
            char line[64];
            log_line(angles_fd, line, snprintf(line, sizeof line, "%g %g %g\n", angles[0], angles[1], angles[2]));
        }
    }
    if (next != NULL) next(angle, x, y, z);
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    typedef void (*Fn)(GLint, GLint, GLsizei, GLsizei);
    NEXT(Fn, glViewport);
    if (angles_fd >= 0) {
        char line[80];
        log_line(angles_fd, line, snprintf(line, sizeof line, "viewport %d %d %d %d\n", x, y, width, height));
    }
    if (next != NULL) next(x, y, width, height);
}

/* ---- GL_CAPTURE_FILE: the cubes the render thread draws ------------------- */

static __thread const GLvoid* vertex_pointer;
static __thread GLint vertex_size;
static __thread GLenum vertex_type;
static __thread GLsizei vertex_stride;
static long capture_count; /* touched only by the render thread once it draws */

static int in_render_thread(void) {
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return strcmp(name, "drawThread") == 0;
}

static void capture_write(void) {
    char partial[4096];
    snprintf(partial, sizeof partial, "%s.partial", capture_path);
    const int fd = open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char* bytes = (const char*)capture_kept;
    size_t left = (size_t)capture_wanted * 24 * sizeof(float);
    while (left > 0) {
        const ssize_t n = write(fd, bytes, left);
        if (n <= 0) break;
        bytes += n;
        left -= (size_t)n;
    }
    close(fd);
    if (left == 0) rename(partial, capture_path);
}

static void capture_keep(void) {
    if (capture_count >= capture_wanted || vertex_pointer == NULL || vertex_size != 3 || vertex_type != GL_FLOAT ||
        (vertex_stride != 0 && vertex_stride != 3 * (GLsizei)sizeof(float)))
        return;
    memcpy(capture_kept + capture_count * 24, vertex_pointer, 24 * sizeof(float));
    if (++capture_count == capture_wanted) capture_write();
}

void glVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* pointer) {
    typedef void (*Fn)(GLint, GLenum, GLsizei, const GLvoid*);
    NEXT(Fn, glVertexPointer);
    if (capture_path != NULL) {
        vertex_pointer = pointer;
        vertex_size = size;
        vertex_type = type;
        vertex_stride = stride;
    }
    if (next != NULL) next(size, type, stride, pointer);
}

void glDrawElements(GLenum mode, GLsizei n, GLenum type, const GLvoid* indices) {
    typedef void (*Fn)(GLenum, GLsizei, GLenum, const GLvoid*);
    NEXT(Fn, glDrawElements);
    if (capture_path != NULL && mode == GL_QUADS && in_render_thread()) capture_keep();
    if (next != NULL) next(mode, n, type, indices);
}

/* ---- SWAP_PROBE_FILE: the program's life ---------------------------------- */

enum {
    H_MAGIC,          /* "SWAPPRB2" */
    H_CAPACITY,       /* swap records the file has room for */
    H_COUNT,          /* swaps called so far (may exceed the capacity) */
    H_SLOT_COUNT,     /* drawable slots in use */
    H_WATCH_NS,       /* when the watcher started */
    H_FIRST_FRAME_NS, /* entry time of the first swap after its drawable was seen viewable */
    H_FIRST_FRAME_IX, /* that swap's record index */
    H_DELETE_NS,      /* first WM_DELETE_WINDOW read by the toolkit */
    H_WATCH_ERROR,    /* 1 no X connection, 2 no frame presented in 30 s, 3 no thread */
    H_FINI_NS,        /* exit() has run the program's and most libraries' destructors */
    H_JOIN_NS,        /* the first pthread_join after WM_DELETE_WINDOW was called */
    H_JOINED_NS,      /* and returned */
    H_SLOTS = 16,
    MAX_SLOTS = 12,
    H_WORDS = H_SLOTS + 4 * MAX_SLOTS
};
enum { S_DRAWABLE, S_WATCHED_NS, S_VIEWABLE_NS, S_HOW };
enum { HOW_EVENT = 1, HOW_POLL = 2, HOW_ALREADY = 3, HOW_DESTROYED = 4 };

#define MAGIC 0x3242525050415753ull /* "SWAPPRB2" */
#define CAPACITY 65536u
#define POLL_MS 2
#define WATCH_LIMIT_NS (30ull * 1000000000ull)

static _Atomic uint32_t atom_protocols, atom_delete;
static atomic_flag watcher_started = ATOMIC_FLAG_INIT;

static void probe_open(const char* path) {
    const size_t size = (H_WORDS + 3 * (size_t)CAPACITY) * sizeof(uint64_t);
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (ftruncate(fd, (off_t)size) != 0) {
        close(fd);
        return;
    }
    void* map = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return;
    records = (uint64_t*)map + H_WORDS;
    header = (_Atomic uint64_t*)map;
    atomic_store(&header[H_CAPACITY], CAPACITY);
    atomic_store(&header[H_MAGIC], MAGIC);
}

__attribute__((destructor)) static void probe_fini(void) {
    if (header != NULL) atomic_store(&header[H_FINI_NS], now_ns());
}

static _Atomic uint64_t* slot(uint64_t i) { return &header[H_SLOTS + 4 * i]; }

/* The slot of a drawable, or -1. Slots are only ever added, by the threads
 * that make contexts current, and a slot's drawable is stored before the
 * count that publishes it. */
static int find_slot(uint64_t drawable) {
    const uint64_t n = atomic_load(&header[H_SLOT_COUNT]);
    for (uint64_t i = 0; i < n && i < MAX_SLOTS; ++i)
        if (atomic_load(&slot(i)[S_DRAWABLE]) == drawable) return (int)i;
    return -1;
}

static pthread_mutex_t add_lock = PTHREAD_MUTEX_INITIALIZER;

static void add_slot(uint64_t drawable) {
    pthread_mutex_lock(&add_lock);
    const uint64_t n = atomic_load(&header[H_SLOT_COUNT]);
    if (find_slot(drawable) < 0 && n < MAX_SLOTS) {
        atomic_store(&slot(n)[S_DRAWABLE], drawable);
        atomic_store(&header[H_SLOT_COUNT], n + 1);
    }
    pthread_mutex_unlock(&add_lock);
}

/* The xcb calls of the watcher, from libxcb itself (not the stand-ins below). */
static struct {
    xcb_connection_t* (*connect)(const char*, int*);
    int (*has_error)(xcb_connection_t*);
    void (*disconnect)(xcb_connection_t*);
    int (*get_file_descriptor)(xcb_connection_t*);
    xcb_generic_event_t* (*poll_for_event)(xcb_connection_t*);
    xcb_intern_atom_cookie_t (*intern_atom)(xcb_connection_t*, uint8_t, uint16_t, const char*);
    xcb_intern_atom_reply_t* (*intern_atom_reply)(xcb_connection_t*, xcb_intern_atom_cookie_t,
                                                  xcb_generic_error_t**);
    xcb_get_window_attributes_cookie_t (*get_window_attributes)(xcb_connection_t*, xcb_window_t);
    xcb_get_window_attributes_reply_t* (*get_window_attributes_reply)(xcb_connection_t*,
                                                                      xcb_get_window_attributes_cookie_t,
                                                                      xcb_generic_error_t**);
    xcb_void_cookie_t (*change_window_attributes)(xcb_connection_t*, xcb_window_t, uint32_t, const void*);
} x;

static int load_xcb(void) {
    void* lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) return 0;
#define FIND(field, name) x.field = (__typeof__(x.field))dlsym(lib, name)
    FIND(connect, "xcb_connect");
    FIND(has_error, "xcb_connection_has_error");
    FIND(disconnect, "xcb_disconnect");
    FIND(get_file_descriptor, "xcb_get_file_descriptor");
    FIND(poll_for_event, "xcb_poll_for_event");
    FIND(intern_atom, "xcb_intern_atom");
    FIND(intern_atom_reply, "xcb_intern_atom_reply");
    FIND(get_window_attributes, "xcb_get_window_attributes");
    FIND(get_window_attributes_reply, "xcb_get_window_attributes_reply");
    FIND(change_window_attributes, "xcb_change_window_attributes");
#undef FIND
    return x.connect && x.has_error && x.disconnect && x.get_file_descriptor && x.poll_for_event && x.intern_atom &&
           x.intern_atom_reply && x.get_window_attributes && x.get_window_attributes_reply &&
           x.change_window_attributes;
}

static uint32_t intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = x.intern_atom_reply(c, x.intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    const uint32_t atom = reply != NULL ? reply->atom : 0;
    free(reply);
    return atom;
}

/* 1 viewable, 0 not, -1 the window is gone. */
static int viewable(xcb_connection_t* c, uint32_t window) {
    xcb_get_window_attributes_reply_t* reply =
        x.get_window_attributes_reply(c, x.get_window_attributes(c, window), NULL);
    if (reply == NULL) return -1;
    const int result = reply->map_state == XCB_MAP_STATE_VIEWABLE;
    free(reply);
    return result;
}

static void mark(uint64_t i, uint64_t how) {
    _Atomic uint64_t* s = slot(i);
    if (atomic_load(&s[S_HOW]) != 0) return;
    atomic_store(&s[S_HOW], how);
    if (how != HOW_DESTROYED) atomic_store(&s[S_VIEWABLE_NS], now_ns());
}

/* Watches the drawables until the first frame is presented. */
static void* watch(void* unused) {
    (void)unused;
    atomic_store(&header[H_WATCH_NS], now_ns());
    xcb_connection_t* c = load_xcb() ? x.connect(NULL, NULL) : NULL;
    if (c == NULL || x.has_error(c)) {
        atomic_store(&header[H_WATCH_ERROR], 1);
        if (c != NULL) x.disconnect(c);
        return NULL;
    }
    atomic_store(&atom_protocols, intern(c, "WM_PROTOCOLS"));
    atomic_store(&atom_delete, intern(c, "WM_DELETE_WINDOW"));
    const uint32_t mask = XCB_EVENT_MASK_VISIBILITY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    uint64_t watched = 0;
    const uint64_t give_up = now_ns() + WATCH_LIMIT_NS;
    while (atomic_load(&header[H_FIRST_FRAME_NS]) == 0 && now_ns() < give_up) {
        /* Newly learnt drawables: select the events, then look once. */
        const uint64_t n = atomic_load(&header[H_SLOT_COUNT]);
        for (; watched < n && watched < MAX_SLOTS; ++watched) {
            const uint32_t window = (uint32_t)atomic_load(&slot(watched)[S_DRAWABLE]);
            atomic_store(&slot(watched)[S_WATCHED_NS], now_ns());
            x.change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
            const int state = viewable(c, window);
            if (state != 0) mark(watched, state > 0 ? HOW_ALREADY : HOW_DESTROYED);
        }
        struct pollfd fd = {.fd = x.get_file_descriptor(c), .events = POLLIN};
        poll(&fd, 1, POLL_MS);
        xcb_generic_event_t* event;
        while ((event = x.poll_for_event(c)) != NULL) {
            const int type = event->response_type & 0x7f;
            if (type == XCB_VISIBILITY_NOTIFY) {
                const int i = find_slot(((xcb_visibility_notify_event_t*)event)->window);
                if (i >= 0) mark((uint64_t)i, HOW_EVENT);
            } else if (type == XCB_DESTROY_NOTIFY) {
                const int i = find_slot(((xcb_destroy_notify_event_t*)event)->window);
                if (i >= 0) mark((uint64_t)i, HOW_DESTROYED);
            }
            free(event);
        }
        for (uint64_t i = 0; i < watched; ++i) {
            if (atomic_load(&slot(i)[S_HOW]) != 0) continue;
            const int state = viewable(c, (uint32_t)atomic_load(&slot(i)[S_DRAWABLE]));
            if (state != 0) mark(i, state > 0 ? HOW_POLL : HOW_DESTROYED);
        }
    }
    if (atomic_load(&header[H_FIRST_FRAME_NS]) == 0) atomic_store(&header[H_WATCH_ERROR], 2);
    x.disconnect(c);
    return NULL;
}

/* A drawable a context is made current on: watch it from now on. */
static void learn(GLXDrawable drawable) {
    if (header == NULL || drawable == 0 || find_slot(drawable) >= 0) return;
    add_slot(drawable);
    if (atomic_flag_test_and_set(&watcher_started)) return;
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&thread, &attr, watch, NULL) != 0) atomic_store(&header[H_WATCH_ERROR], 3);
    pthread_attr_destroy(&attr);
}

Bool glXMakeCurrent(Display* display, GLXDrawable drawable, GLXContext context) {
    typedef Bool (*Fn)(Display*, GLXDrawable, GLXContext);
    NEXT(Fn, glXMakeCurrent);
    learn(drawable);
    return next != NULL ? next(display, drawable, context) : 0;
}

Bool glXMakeContextCurrent(Display* display, GLXDrawable draw, GLXDrawable read, GLXContext context) {
    typedef Bool (*Fn)(Display*, GLXDrawable, GLXDrawable, GLXContext);
    NEXT(Fn, glXMakeContextCurrent);
    learn(draw);
    return next != NULL ? next(display, draw, read, context) : 0;
}

/* Notes the first WM_DELETE_WINDOW among the events the toolkit reads. */
static xcb_generic_event_t* note_event(xcb_generic_event_t* event) {
    if (event == NULL || header == NULL || (event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return event;
    const xcb_client_message_event_t* message = (const xcb_client_message_event_t*)event;
    const uint32_t protocols = atomic_load(&atom_protocols), del = atomic_load(&atom_delete);
    if (protocols != 0 && message->type == protocols && message->format == 32 && message->data.data32[0] == del &&
        atomic_load(&header[H_DELETE_NS]) == 0)
        atomic_store(&header[H_DELETE_NS], now_ns());
    return event;
}

#define EVENT_STAND_IN(name)                                   \
    xcb_generic_event_t* name(xcb_connection_t* c) {           \
        typedef xcb_generic_event_t* (*Fn)(xcb_connection_t*); \
        NEXT(Fn, name);                                        \
        return note_event(next != NULL ? next(c) : NULL);      \
    }

EVENT_STAND_IN(xcb_wait_for_event)
EVENT_STAND_IN(xcb_poll_for_event)
EVENT_STAND_IN(xcb_poll_for_queued_event)

int pthread_join(pthread_t thread, void** result) {
    typedef int (*Fn)(pthread_t, void**);
    NEXT(Fn, pthread_join);
    const int first =
        header != NULL && atomic_load(&header[H_DELETE_NS]) != 0 && atomic_load(&header[H_JOIN_NS]) == 0;
    if (first) atomic_store(&header[H_JOIN_NS], now_ns());
    const int status = next != NULL ? next(thread, result) : -1;
    if (first) atomic_store(&header[H_JOINED_NS], now_ns());
    return status;
}

/* ---- The buffer swaps: every feature that watches them -------------------- */

static atomic_long swaps_passed; /* GL_SWAPS_BEFORE_HANG */

/* One frame presented: logged and counted, before the call is handed on. */
static void swap_called(void) {
    if (swaps_fd >= 0) {
        char line[32];
        log_line(swaps_fd, line, snprintf(line, sizeof line, "%llu\n", (unsigned long long)now_ns()));
    }
    if (counter != NULL) {
        atomic_store(&counter[1], now_ns());
        atomic_fetch_add(&counter[0], 1);
    }
}

/* Past the swaps allowed, the caller waits for good; else a slow driver's
 * swap takes its time. */
static void hang_if_due(void) {
    if (swap_delay_ms > 0) {
        struct timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += swap_delay_ms / 1000;
        until.tv_nsec += (swap_delay_ms % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) != 0) {
        }
    }
    if (swaps_before_hang < 0 || atomic_fetch_add(&swaps_passed, 1) < swaps_before_hang) return;
    for (;;) pause();
}

void glXSwapBuffers(Display* display, GLXDrawable drawable) {
    typedef void (*Fn)(Display*, GLXDrawable);
    NEXT(Fn, glXSwapBuffers);
    swap_called();
    if (header == NULL) {
        hang_if_due();
        if (next != NULL) next(display, drawable);
        return;
    }
    const int i = find_slot(drawable);
    const uint64_t seen = i >= 0 ? atomic_load(&slot((uint64_t)i)[S_VIEWABLE_NS]) : 0;
    const uint64_t enter = now_ns();
    const uint64_t index = atomic_fetch_add(&header[H_COUNT], 1);
    if (seen != 0 && atomic_load(&header[H_FIRST_FRAME_NS]) == 0) {
        atomic_store(&header[H_FIRST_FRAME_IX], index);
        atomic_store(&header[H_FIRST_FRAME_NS], enter);
    }
    hang_if_due();
    if (next != NULL) next(display, drawable);
    if (index < CAPACITY) {
        records[3 * index] = enter;
        records[3 * index + 1] = now_ns();
        records[3 * index + 2] = drawable;
    }
}

unsigned eglSwapBuffers(void* display, void* surface) {
    typedef unsigned (*Fn)(void*, void*);
    NEXT(Fn, eglSwapBuffers);
    swap_called();
    hang_if_due();
    return next != NULL ? next(display, surface) : 0;
}
