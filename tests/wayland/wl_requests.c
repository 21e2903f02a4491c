// Preloaded into the program (LD_PRELOAD) by the Wayland tests: passes
// every Wayland request on to libwayland and logs those that shape a
// toplevel window (xdg_toplevel), one line each, to the file named by
// WL_REQUESTS_LOG, in one write, appended:
//
//   xdg_toplevel@12 set_parent xdg_toplevel@8
//   xdg_toplevel@12 set_title " "
//   xdg_toplevel@12 set_min_size 366 84
//
// An object argument is its class and id ("none" for a null one), a string
// is quoted, numbers are as sent. Without WL_REQUESTS_LOG nothing is logged.
//
// Every request the toolkit sends goes through wl_proxy_marshal_flags (a C
// function with variable arguments); this one reads the arguments by the
// request's signature, as libwayland does, and hands them on as an array.
//
// With WL_FRAME_PAUSE_US=N (not empty), the toolkit's frame event thread
// (Qt's "WaylandEventThread" that runs the windows' frame callbacks) pauses
// for N microseconds whenever it destroys a wl_callback, which its handler
// of an answered frame callback does first: as a thread preempted just
// there would, while the main thread goes on with whatever it does to the
// window the callback is for.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client-core.h>

enum { kMaxArguments = 20 };  // libwayland's own bound for a message

static int log_fd = -1;

static long frame_pause_us;
static void (*real_proxy_destroy)(struct wl_proxy*);

__attribute__((constructor)) static void open_log(void) {
    const char* path = getenv("WL_REQUESTS_LOG");
    if (path != NULL && *path != '\0') log_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const char* pause = getenv("WL_FRAME_PAUSE_US");
    if (pause != NULL && *pause != '\0') frame_pause_us = strtol(pause, NULL, 10);
    real_proxy_destroy = (void (*)(struct wl_proxy*))dlsym(RTLD_NEXT, "wl_proxy_destroy");
}

void wl_proxy_destroy(struct wl_proxy* proxy) {
    if (frame_pause_us > 0 && strcmp(wl_proxy_get_class(proxy), "wl_callback") == 0) {
        char name[16] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (strncmp(name, "WaylandEventThr", 15) == 0) {
            struct timespec left = {frame_pause_us / 1000000, (frame_pause_us % 1000000) * 1000};
            while (nanosleep(&left, &left) != 0 && errno == EINTR) {
            }
        }
    }
    real_proxy_destroy(proxy);
}

// A proxy starts with its object, which starts with its interface: how
// libwayland lays them out, and the one way to learn a proxy's requests.
static const struct wl_interface* interface_of(struct wl_proxy* proxy) {
    return *(const struct wl_interface* const*)proxy;
}

static void log_request(struct wl_proxy* proxy, const struct wl_message* message, const union wl_argument* args,
                        int count) {
    char line[512];
    size_t n = (size_t)snprintf(line, sizeof line, "%s@%u %s", wl_proxy_get_class(proxy), wl_proxy_get_id(proxy),
                                message->name);
    int i = 0;
    for (const char* c = message->signature; *c != '\0' && i < count && n < sizeof line; ++c) {
        const size_t room = sizeof line - n;
        switch (*c) {
            case 'i': n += (size_t)snprintf(line + n, room, " %d", args[i++].i); break;
            case 'u': n += (size_t)snprintf(line + n, room, " %u", args[i++].u); break;
            case 'f': n += (size_t)snprintf(line + n, room, " %g", wl_fixed_to_double(args[i++].f)); break;
            case 'h': n += (size_t)snprintf(line + n, room, " fd"); ++i; break;
            case 'a': n += (size_t)snprintf(line + n, room, " array"); ++i; break;
            case 's': n += (size_t)snprintf(line + n, room, " \"%s\"", args[i].s ? args[i].s : ""); ++i; break;
            case 'o':
            case 'n': {
                struct wl_proxy* object = (struct wl_proxy*)args[i++].o;
                if (object == NULL)
                    n += (size_t)snprintf(line + n, room, " none");
                else
                    n += (size_t)snprintf(line + n, room, " %s@%u", wl_proxy_get_class(object), wl_proxy_get_id(object));
                break;
            }
            default: break;  // a version number or '?'
        }
    }
    if (n >= sizeof line - 1) n = sizeof line - 2;
    line[n++] = '\n';
    const ssize_t written = write(log_fd, line, n);
    (void)written;  // a request not logged shows as missing
}

struct wl_proxy* wl_proxy_marshal_flags(struct wl_proxy* proxy, uint32_t opcode, const struct wl_interface* interface,
                                        uint32_t version, uint32_t flags, ...) {
    const struct wl_message* message = &interface_of(proxy)->methods[opcode];
    union wl_argument args[kMaxArguments];
    int count = 0;
    va_list ap;
    va_start(ap, flags);
    for (const char* c = message->signature; *c != '\0' && count < kMaxArguments; ++c) {
        switch (*c) {
            case 'i': args[count++].i = va_arg(ap, int32_t); break;
            case 'u': args[count++].u = va_arg(ap, uint32_t); break;
            case 'f': args[count++].f = va_arg(ap, wl_fixed_t); break;
            case 'h': args[count++].h = va_arg(ap, int32_t); break;
            case 's': args[count++].s = va_arg(ap, const char*); break;
            case 'o':
            case 'n': args[count++].o = va_arg(ap, struct wl_object*); break;
            case 'a': args[count++].a = va_arg(ap, struct wl_array*); break;
            default: break;  // a version number or '?'
        }
    }
    va_end(ap);
    if (log_fd >= 0 && strcmp(wl_proxy_get_class(proxy), "xdg_toplevel") == 0)
        log_request(proxy, message, args, count);
    return wl_proxy_marshal_array_flags(proxy, opcode, interface, version, flags, args);
}
