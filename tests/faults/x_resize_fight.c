// Run by the hostile-surroundings test: another X client that wants a
// window at one size and answers every change the window makes to it at
// once, faster than a toolkit reads its events. Usage:
//
//   x_resize_fight WINDOW WIDTH HEIGHT ROUNDS
//
// It asks for WIDTH x HEIGHT, then each time the window's ConfigureNotify
// tells of another size asks for it again, up to ROUNDS asks in all. Once
// no event has come for two seconds it prints "asked N times" and ends
// with 0; it ends with 1 if the window is gone or the display cannot be
// reached, 2 on bad arguments.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <poll.h>
#include <xcb/xcb.h>

static void ask(xcb_connection_t* c, xcb_window_t window, uint32_t width, uint32_t height) {
    const uint32_t values[] = {width, height};
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    xcb_flush(c);
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s WINDOW WIDTH HEIGHT ROUNDS\n", argv[0]);
        return 2;
    }
    const xcb_window_t window = (xcb_window_t)strtoul(argv[1], NULL, 0);
    const uint32_t width = (uint32_t)strtoul(argv[2], NULL, 0), height = (uint32_t)strtoul(argv[3], NULL, 0);
    const long rounds = strtol(argv[4], NULL, 0);
    if (window == 0 || width == 0 || height == 0 || rounds <= 0) return 2;

    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "x_resize_fight: cannot reach the display\n");
        return 1;
    }
    const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, mask));
    if (error != NULL) {
        fprintf(stderr, "x_resize_fight: no window %#x\n", (unsigned)window);
        free(error);
        return 1;
    }
    long asked = 1;
    ask(c, window, width, height);
    struct pollfd fd = {.fd = xcb_get_file_descriptor(c), .events = POLLIN};
    for (;;) {
        xcb_generic_event_t* event = xcb_poll_for_event(c);
        if (event == NULL) {
            if (xcb_connection_has_error(c)) return 1;
            // The window keeps what it has: the fight is over.
            if (poll(&fd, 1, 2000) == 0) break;
            continue;
        }
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_DESTROY_NOTIFY) {
            free(event);
            fprintf(stderr, "x_resize_fight: the window was destroyed\n");
            return 1;
        }
        if (type == XCB_CONFIGURE_NOTIFY) {
            const xcb_configure_notify_event_t* configured = (const xcb_configure_notify_event_t*)event;
            if ((configured->width != width || configured->height != height) && asked < rounds) {
                ask(c, window, width, height);
                ++asked;
            }
        }
        free(event);
    }
    printf("asked %ld times\n", asked);
    xcb_disconnect(c);
    return 0;
}
