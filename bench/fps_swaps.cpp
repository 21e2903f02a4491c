// The swap call of GLX (and of EGL, when Qt draws through it) defined in the
// executable: the dynamic linker resolves every library's call here first,
// and each call is counted, then handed to the next definition (libGL's).
// The executable exports just these two names (see CMakeLists.txt).
#include "fps_swaps.h"

#include <GL/glx.h>
#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<std::uint64_t> g_swaps{0};

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

std::uint64_t fps_swap_count() { return g_swaps.load(std::memory_order_relaxed); }

extern "C" void glXSwapBuffers(Display* display, GLXDrawable drawable) {
    using Swap = void (*)(Display*, GLXDrawable);
    static const Swap next = Next<Swap>("glXSwapBuffers");
    g_swaps.fetch_add(1, std::memory_order_relaxed);
    if (next != nullptr) next(display, drawable);
}

// EGL's types are opaque pointers and an unsigned int result.
extern "C" unsigned int eglSwapBuffers(void* display, void* surface) {
    using Swap = unsigned int (*)(void*, void*);
    static const Swap next = Next<Swap>("eglSwapBuffers");
    g_swaps.fetch_add(1, std::memory_order_relaxed);
    return next != nullptr ? next(display, surface) : 0u;
}
