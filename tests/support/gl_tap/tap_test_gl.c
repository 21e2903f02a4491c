/* The "real" GL, GLX, EGL and xcb calls under the tap in tap_test: each
 * counts its calls and returns a value of its own, so the driver sees that
 * every call was handed on, with its result. */
#include "tap_test_gl.h"

/* Replaces the real graphics and event calls with functions that ignore their arguments, so no
   display or context is needed. Each adds one to its own slot here, and drive() compares the slots
   with its totals after joining its thread. The increments are not atomic and rely on that order. */
int tap_test_calls[TAP_CALLS];

/* Static storage: the callers get its address and must not free it, unlike an event from the real
   xcb. */
static xcb_generic_event_t event_of_the_stub;

void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) {
    (void)angle, (void)x, (void)y, (void)z;
    ++tap_test_calls[CALL_ROTATE];
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    (void)x, (void)y, (void)width, (void)height;
    ++tap_test_calls[CALL_VIEWPORT];
}

void glVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* pointer) {
    (void)size, (void)type, (void)stride, (void)pointer;
    ++tap_test_calls[CALL_VERTEX_POINTER];
}

void glDrawElements(GLenum mode, GLsizei n, GLenum type, const GLvoid* indices) {
    (void)mode, (void)n, (void)type, (void)indices;
    ++tap_test_calls[CALL_DRAW_ELEMENTS];
}

int glXMakeCurrent(void* display, unsigned long drawable, void* context) {
    (void)display, (void)drawable, (void)context;
    ++tap_test_calls[CALL_MAKE_CURRENT];
    /* 7 differs from the usual true value of 1, so a success made up by the tap would be noticed. */
    return TAP_TEST_RESULT;
}

int glXMakeContextCurrent(void* display, unsigned long draw, unsigned long read, void* context) {
    (void)display, (void)draw, (void)read, (void)context;
    ++tap_test_calls[CALL_MAKE_CONTEXT_CURRENT];
    return TAP_TEST_RESULT;
}

/* Returns nothing, so the count is the only evidence that the swap was handed on. */
void glXSwapBuffers(void* display, unsigned long drawable) {
    (void)display, (void)drawable;
    ++tap_test_calls[CALL_GLX_SWAP];
}

unsigned eglSwapBuffers(void* display, void* surface) {
    (void)display, (void)surface;
    ++tap_test_calls[CALL_EGL_SWAP];
    return TAP_TEST_RESULT;
}

xcb_generic_event_t* xcb_wait_for_event(xcb_connection_t* c) {
    (void)c;
    ++tap_test_calls[CALL_XCB_WAIT];
    return &event_of_the_stub;
}

xcb_generic_event_t* xcb_poll_for_event(xcb_connection_t* c) {
    (void)c;
    ++tap_test_calls[CALL_XCB_POLL];
    return &event_of_the_stub;
}

xcb_generic_event_t* xcb_poll_for_queued_event(xcb_connection_t* c) {
    (void)c;
    ++tap_test_calls[CALL_XCB_POLL_QUEUED];
    return &event_of_the_stub;
}

/* Lets the drive compare addresses, which shows that the very same event came back and not a copy. */
xcb_generic_event_t* tap_test_event(void) { return &event_of_the_stub; }
