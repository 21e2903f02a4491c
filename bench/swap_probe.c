/* swap_probe — an LD_PRELOAD library for lifecycle_bench.py. It stands in
 * for glXSwapBuffers, notes CLOCK_MONOTONIC on entry and return of every
 * call, and hands the call on to the real one (dlsym(RTLD_NEXT)). The
 * program under test runs unchanged.
 *
 * It also notes, on the same clock:
 *  - when each drawable that a GL context is made current on becomes
 *    viewable (mapped, with all its ancestors). The drawables are learnt at
 *    glXMakeCurrent / glXMakeContextCurrent, which the program reaches long
 *    before its window is shown. A watcher thread, started at the first of
 *    them, opens its own X connection, selects VisibilityChange on each
 *    drawable (the server sends VisibilityNotify when a window goes from
 *    not viewable to viewable) and also asks for the map state every 2 ms,
 *    in case an event is missed. It ends once the first frame is presented.
 *  - the first frame presented: the first swap whose call starts after the
 *    watcher saw its drawable viewable. The viewable time is read before the
 *    clock, so that swap really started after the map was seen; the watcher
 *    sees a map within microseconds (the event) or 2 ms (the poll).
 *  - when the program's toolkit reads the window manager's WM_DELETE_WINDOW
 *    from its X connection (by standing in for the xcb calls that return
 *    events), so that the close path splits into delivery and the program's
 *    own shutdown.
 *  - the first thread join after WM_DELETE_WINDOW: the window's thread
 *    joining the render thread, once it has told the threads to stop; the
 *    join returns when the render thread has finished its frame and ended.
 *  - how far the exit has got: this library's destructor runs after the
 *    program's static destructors and, since the library was initialised
 *    among the first, after most libraries' destructors. What follows is
 *    mostly the kernel's part (ending the threads, releasing the memory).
 *
 * Everything goes into a file named by SWAP_PROBE_FILE, mapped shared: no
 * system call is added to a swap and nothing is written at exit; the
 * harness reads the file while the program runs and after it has ended.
 * Without SWAP_PROBE_FILE the library only passes calls on.
 *
 * File layout: 64-bit little-endian words. A header of H_WORDS words: the
 * H_* fields, then from H_SLOTS up to MAX_SLOTS drawable slots of four words
 * (drawable, when the watcher started watching it, when it was seen
 * viewable, how: 1 event, 2 poll, 3 already viewable when first watched,
 * 4 destroyed before it was viewable). Then `capacity` swap records of
 * three words: entry time, return time, drawable. Swaps past the capacity
 * are counted, not stored.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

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

typedef struct _XDisplay Display;
typedef unsigned long GLXDrawable;
typedef struct __GLXcontextRec* GLXContext;
typedef int Bool;

static _Atomic uint64_t* header;
static uint64_t* records;
static _Atomic uint32_t atom_protocols, atom_delete;
static atomic_flag watcher_started = ATOMIC_FLAG_INIT;

static uint64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

static _Atomic uint64_t* slot(uint64_t i) { return &header[H_SLOTS + 4 * i]; }

__attribute__((destructor)) static void note_fini(void) {
    if (header != NULL) atomic_store(&header[H_FINI_NS], now_ns());
}

/* Maps the results file, if one is asked for. */
__attribute__((constructor)) static void probe_open(void) {
    const char* path = getenv("SWAP_PROBE_FILE");
    if (path == NULL || *path == '\0') return;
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

static uint32_t intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    const uint32_t atom = reply != NULL ? reply->atom : 0;
    free(reply);
    return atom;
}

/* 1 viewable, 0 not, -1 the window is gone. */
static int viewable(xcb_connection_t* c, uint32_t window) {
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), NULL);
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
    typedef xcb_generic_event_t* (*Poll)(xcb_connection_t*);
    const Poll poll_event = (Poll)dlsym(RTLD_NEXT, "xcb_poll_for_event");
    atomic_store(&header[H_WATCH_NS], now_ns());
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (c == NULL || xcb_connection_has_error(c) || poll_event == NULL) {
        atomic_store(&header[H_WATCH_ERROR], 1);
        if (c != NULL) xcb_disconnect(c);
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
            xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
            const int state = viewable(c, window);
            if (state != 0) mark(watched, state > 0 ? HOW_ALREADY : HOW_DESTROYED);
        }
        struct pollfd fd = {.fd = xcb_get_file_descriptor(c), .events = POLLIN};
        poll(&fd, 1, POLL_MS);
        xcb_generic_event_t* event;
        while ((event = poll_event(c)) != NULL) {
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
    xcb_disconnect(c);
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

/* The next definition of a symbol, looked up once. */
#define NEXT(type, name)                                                        \
    static _Atomic(type) next_##name;                                           \
    type next = atomic_load(&next_##name);                                      \
    if (next == NULL) atomic_store(&next_##name, next = (type)dlsym(RTLD_NEXT, #name))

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

void glXSwapBuffers(Display* display, GLXDrawable drawable) {
    typedef void (*Fn)(Display*, GLXDrawable);
    NEXT(Fn, glXSwapBuffers);
    if (header == NULL) {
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
    if (next != NULL) next(display, drawable);
    if (index < CAPACITY) {
        records[3 * index] = enter;
        records[3 * index + 1] = now_ns();
        records[3 * index + 2] = drawable;
    }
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

int pthread_join(pthread_t thread, void** result) {
    typedef int (*Fn)(pthread_t, void**);
    NEXT(Fn, pthread_join);
    const int first = header != NULL && atomic_load(&header[H_DELETE_NS]) != 0 &&
                      atomic_load(&header[H_JOIN_NS]) == 0;
    if (first) atomic_store(&header[H_JOIN_NS], now_ns());
    const int status = next != NULL ? next(thread, result) : -1;
    if (first) atomic_store(&header[H_JOINED_NS], now_ns());
    return status;
}

#define EVENT_STAND_IN(name)                                \
    xcb_generic_event_t* name(xcb_connection_t* c) {        \
        typedef xcb_generic_event_t* (*Fn)(xcb_connection_t*); \
        NEXT(Fn, name);                                     \
        return note_event(next != NULL ? next(c) : NULL);   \
    }

EVENT_STAND_IN(xcb_wait_for_event)
EVENT_STAND_IN(xcb_poll_for_event)
EVENT_STAND_IN(xcb_poll_for_queued_event)
