/* What tap_test's stand-in for the real GL, GLX, EGL and xcb calls counts. */
#ifndef TAP_TEST_GL_H
#define TAP_TEST_GL_H
#include <GL/gl.h>
#include <xcb/xcb.h>

enum {
    CALL_ROTATE,
    CALL_VIEWPORT,
    CALL_VERTEX_POINTER,
    CALL_DRAW_ELEMENTS,
    CALL_MAKE_CURRENT,
    CALL_MAKE_CONTEXT_CURRENT,
    CALL_GLX_SWAP,
    CALL_EGL_SWAP,
    CALL_XCB_WAIT,
    CALL_XCB_POLL,
    CALL_XCB_POLL_QUEUED,
    TAP_CALLS
};
/* What the stand-ins that return something return. */
enum { TAP_TEST_RESULT = 7 };

extern int tap_test_calls[TAP_CALLS];
int glXMakeCurrent(void* display, unsigned long drawable, void* context);
int glXMakeContextCurrent(void* display, unsigned long draw, unsigned long read, void* context);
void glXSwapBuffers(void* display, unsigned long drawable);
unsigned eglSwapBuffers(void* display, void* surface);
/* The event the xcb stand-ins return. */
xcb_generic_event_t* tap_test_event(void);
#endif
