// The view in a real window on a display: its first frame as rendered, and
// ExitThreads() with the window locked.
//
// The test defines glClear and the buffer swaps itself, passing each call on
// to the real one (symbol interposition), so it can hold the render thread at
// the start of a frame and read the back buffer just before the frame is
// presented.
#include <QCoreApplication>

#include <GL/gl.h>
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/Application.h"
#include "interface/Window.h"
#include "kernel/OS.h"
#include "program_wait.h"
#include "watchdog.h"
#include "voView.h"

using program_test::WaitUntil;
using program_test::Within;

namespace {

// What the interposed calls see and do. Set by the test thread while the
// render thread is not in a frame, or through the atomics.
struct Hooks {
    std::atomic<voView*> view{nullptr};        // the view whose quit ends a hold
    std::atomic<bool> hold{false};             // hold the next frame at its start
    std::atomic<bool> held{false};             // a frame is (or was) being held
    std::atomic<bool> quitSeen{false};         // the hold ended because of the quit
    std::atomic<BWindow*> lockProbe{nullptr};  // window to lock while held
    std::atomic<bool> probeLocked{false};
    std::atomic<bool> capture{false};  // keep the back buffer at the next swap
    std::atomic<int64_t> clears{0}, swaps{0};
    // Written by the render thread before the swap, read after it is joined.
    std::vector<uint8_t> image;
    int width = 0, height = 0;
};

Hooks g_hooks;

bool InRenderThread() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::strcmp(name, "drawThread") == 0;
}

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void ReadBackBuffer(std::vector<uint8_t>& image, int& width, int& height) {
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    width = viewport[2];
    height = viewport[3];
    image.assign(size_t(width) * size_t(height) * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
}

void BeforeSwap() {
    if (InRenderThread() && g_hooks.capture.exchange(false))
        ReadBackBuffer(g_hooks.image, g_hooks.width, g_hooks.height);
}

}  // namespace

extern "C" void glClear(GLbitfield mask) {
    static const auto next = Next<void (*)(GLbitfield)>("glClear");
    if (InRenderThread() && g_hooks.hold.exchange(false)) {
        g_hooks.held = true;
        // Until ExitThreads() has begun: the frame under way must still end.
        g_hooks.quitSeen = WaitUntil([] {
            voView* view = g_hooks.view.load();
            return view != nullptr && view->quitFlag.load();
        });
        if (BWindow* window = g_hooks.lockProbe.load()) {
            // Only possible once the quitting thread has let go of the window.
            window->Lock();
            g_hooks.probeLocked = true;
            window->Unlock();
        }
    }
    next(mask);
    if (InRenderThread()) ++g_hooks.clears;
}

// Xlib's Display and GLXDrawable, without Xlib's macros.
struct _XDisplay;
using GLXDrawable = unsigned long;

extern "C" void glXSwapBuffers(_XDisplay* display, GLXDrawable drawable) {
    static const auto next = Next<void (*)(_XDisplay*, GLXDrawable)>("glXSwapBuffers");
    BeforeSwap();
    next(display, drawable);
    if (InRenderThread()) ++g_hooks.swaps;
}

// Qt may present through EGL instead.
extern "C" unsigned eglSwapBuffers(void* display, void* surface) {
    static const auto next = Next<unsigned (*)(void*, void*)>("eglSwapBuffers");
    BeforeSwap();
    const unsigned result = next(display, surface);
    if (InRenderThread()) ++g_hooks.swaps;
    return result;
}

namespace {

class Application : public ::testing::Environment {
public:
    void SetUp() override { app_ = new BApplication("application/x-vnd.Test-program-window"); }
    void TearDown() override {
        Watchdog guard(std::chrono::seconds(30), "the application to end (its windows locked and quit)");
        delete app_;
    }

private:
    BApplication* app_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const g_application = ::testing::AddGlobalTestEnvironment(new Application);

// Lets the main thread run what the kits posted to it.
void Pump(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        QCoreApplication::processEvents();
        snooze(2000);
    } while (std::chrono::steady_clock::now() < end);
}

// The program's window and view: content (100, 100, 510, 510), the view
// below the menu bar's place at (0, 20, 410, 410). Adding the view starts
// its threads.
struct ProgramWindow {
    ProgramWindow() {
        window = new BWindow(BRect(100, 100, 510, 510), "from Kestrova with Love", B_TITLED_WINDOW, 0);
        view = new voView(BRect(0, 20, 410, 410));
        g_hooks.view = view;
        window->AddChild(view);
    }
    ~ProgramWindow() {
        Within(10, "ExitThreads()", [this] { view->ExitThreads(); });
        g_hooks.view = nullptr;
        g_hooks.lockProbe = nullptr;
        {
            Watchdog guard(std::chrono::seconds(10), "the window's lock");
            window->Lock();
        }
        Watchdog guard(std::chrono::seconds(10), "the window to quit");
        window->Quit();
        Pump(0.1);
    }
    BWindow* window;
    voView* view;
};

void ResetHooks() {
    g_hooks.hold = false;
    g_hooks.held = false;
    g_hooks.quitSeen = false;
    g_hooks.lockProbe = nullptr;
    g_hooks.probeLocked = false;
    g_hooks.capture = false;
    g_hooks.clears = 0;
    g_hooks.swaps = 0;
}

int32 SemCount(sem_id sem) {
    int32 count = -1;
    EXPECT_EQ(get_sem_count(sem, &count), B_OK);
    return count;
}

// --- Where the first frame puts things --------------------------------------

struct Point {
    double x, y;
};

// A grid point in window pixels (x from the left, y from the bottom row) for
// a viewport of width × height, with the grid turned by xAngle about X and
// yAngle about Y (no Z turn) about its point (6, 6, 6), in the ±15 volume.
Point ToWindow(double x, double y, double z, double xAngle, double yAngle, int width, int height) {
    const double pi = std::acos(-1.0);
    const double ax = xAngle * pi / 180, ay = yAngle * pi / 180;
    x -= 6, y -= 6, z -= 6;
    const double x1 = x * std::cos(ay) + z * std::sin(ay), z1 = -x * std::sin(ay) + z * std::cos(ay);
    const double y2 = y * std::cos(ax) - z1 * std::sin(ax);
    return {(x1 / 15 + 1) * width / 2, (y2 / 15 + 1) * height / 2};
}

// How far `p` lies inside the convex quad (negative: outside), in pixels.
double InsideBy(const Point (&quad)[4], Point p) {
    double area = 0;
    for (int n = 0; n < 4; ++n) {
        const Point &a = quad[n], &b = quad[(n + 1) % 4];
        area += a.x * b.y - b.x * a.y;
    }
    const double sign = area > 0 ? 1 : -1;
    double inside = 1e9;
    for (int n = 0; n < 4; ++n) {
        const Point &a = quad[n], &b = quad[(n + 1) % 4];
        const double ex = b.x - a.x, ey = b.y - a.y;
        const double d = sign * (ex * (p.y - a.y) - ey * (p.x - a.x)) / std::hypot(ex, ey);
        inside = std::min(inside, d);
    }
    return inside;
}

struct Rgb {
    int r, g, b;
};

std::string Describe(Rgb c) {
    // snprintf, not a chain of string additions: GCC 12 at -O3 warns about
    // those (-Wrestrict) where nothing is wrong.
    char text[48];
    std::snprintf(text, sizeof text, "(%d, %d, %d)", c.r, c.g, c.b);
    return text;
}

}  // namespace

// The first frame of the program: angles (2, 2, 0) after one SpinCalc().
// Everything checked here lies in the bottom row (j = 0), which the wave
// never lifts, or outside the grid, so the wave's phase does not matter.
TEST(RenderedFrame, FirstFrameOfAView) {
    ResetHooks();
    g_hooks.hold = true;
    g_hooks.capture = true;
    ProgramWindow program;
    ASSERT_TRUE(WaitUntil([] { return g_hooks.held.load(); })) << "the render thread began no frame";
    // Quitting while the first frame is held: that frame ends and is presented.
    Within(10, "ExitThreads()", [&] { program.view->ExitThreads(); });
    EXPECT_TRUE(g_hooks.quitSeen.load());
    EXPECT_EQ(g_hooks.clears.load(), 1);
    ASSERT_EQ(g_hooks.swaps.load(), 1) << "the frame was not presented through glXSwapBuffers or eglSwapBuffers";
    EXPECT_EQ(program.view->xAngle, 2);
    EXPECT_EQ(program.view->yAngle, 2);
    EXPECT_EQ(program.view->zAngle, 0);

    const int width = g_hooks.width, height = g_hooks.height;
    const std::vector<uint8_t>& image = g_hooks.image;
    // The view's 411 × 391 pixels (inclusive frame), at a device pixel ratio of 1.
    ASSERT_EQ(width, 411);
    ASSERT_EQ(height, 391);

    // The context is the view's from any thread between LockGL() and
    // UnlockGL(): read here, the back buffer still holds the frame.
    {
        std::vector<uint8_t> again;
        int w = 0, h = 0;
        program.view->LockGL();
        ReadBackBuffer(again, w, h);
        program.view->UnlockGL();
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        EXPECT_TRUE(again == image) << "the back buffer read after the threads stopped differs from the frame";
    }

    auto pixel = [&](int x, int y) {
        const uint8_t* p = &image[(size_t(y) * size_t(width) + size_t(x)) * 4];
        return Rgb{p[0], p[1], p[2]};
    };
    auto near = [](Rgb c, Rgb want, int tolerance) {
        return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
               std::abs(c.b - want.b) <= tolerance;
    };

    // Background: outside the box that holds the whole grid however the wave
    // lifts it (x 0..23.8+1, y 0..10.8+1, z (-1.8..5.8) × 1.2 .. +1), the clear
    // colour 0.8 grey.
    double left = 1e9, right = -1e9, bottom = 1e9, top = -1e9;
    for (double x : {0.0, 24.8})
        for (double y : {0.0, 11.8})
            for (double z : {-1.8 * 1.2, 5.8 * 1.2 + 1}) {
                const Point p = ToWindow(x, y, z, 2, 2, width, height);
                left = std::min(left, p.x), right = std::max(right, p.x);
                bottom = std::min(bottom, p.y), top = std::max(top, p.y);
            }
    const Point corners[] = {{2, 2},
                             {double(width - 3), 2},
                             {2, double(height - 3)},
                             {double(width - 3), double(height - 3)},
                             {double(width / 2), 2},
                             {double(width / 2), double(height - 3)},
                             {2, double(height / 2)}};
    for (const Point& c : corners) {
        const bool outside = c.x + 1 < left - 2 || c.x > right + 2 || c.y + 1 < bottom - 2 || c.y > top + 2;
        ASSERT_TRUE(outside) << "pixel (" << c.x << ", " << c.y << ") may be covered by the grid";
        const Rgb got = pixel(int(c.x), int(c.y));
        EXPECT_TRUE(near(got, {204, 204, 204}, 1))
            << "background at (" << c.x << ", " << c.y << ") is " << Describe(got);
    }

    // Inside the column of cubes (0, 0, k): their five front faces (z =
    // 1.2k + 1) overlap there, and nothing else is drawn over it. Each face
    // blends blue at alpha 0.5 over what is there: c = 0.5 × (0, 0, 1) + 0.5 × c.
    Point faces[5][4];
    Point centre{0, 0};
    for (int k = 0; k < 5; ++k) {
        const double z = 1.2 * k + 1;
        const double xs[4] = {0, 0, 1, 1}, ys[4] = {0, 1, 1, 0};
        for (int n = 0; n < 4; ++n) faces[k][n] = ToWindow(xs[n], ys[n], z, 2, 2, width, height);
        const Point c = ToWindow(0.5, 0.5, z, 2, 2, width, height);
        centre.x += c.x / 5, centre.y += c.y / 5;
    }
    const int cx = int(std::floor(centre.x)), cy = int(std::floor(centre.y));
    for (int k = 0; k < 5; ++k) {
        ASSERT_GE(InsideBy(faces[k], {cx + 0.5, cy + 0.5}), 3.0)
            << "pixel (" << cx << ", " << cy << ") is not well inside face " << k;
    }
    double r = 0.8, b = 0.8;
    for (int layer = 0; layer < 5; ++layer) r = 0.5 * r, b = 0.5 + 0.5 * b;
    const Rgb blended{int(std::lround(r * 255)), int(std::lround(r * 255)), int(std::lround(b * 255))};
    const Rgb inside = pixel(cx, cy);
    EXPECT_TRUE(near(inside, blended, 3)) << "five blue layers over grey at (" << cx << ", " << cy
                                          << "): " << Describe(inside) << ", expected about " << Describe(blended);
    std::printf("[ info     ] column (0, 0) at pixel (%d, %d): %s (five layers: %s)\n", cx, cy,
                Describe(inside).c_str(), Describe(blended).c_str());

    // The outline: the last cube of the column, (0, 0, 4), draws its left front
    // edge in black after every fill around it. Somewhere across that edge,
    // at half its height, a pixel is black.
    const Point edge = ToWindow(0, 0.5, 1.2 * 4 + 1, 2, 2, width, height);
    bool black = false;
    std::string across;
    for (int x = int(edge.x) - 3; x <= int(edge.x) + 3; ++x) {
        const Rgb c = pixel(x, int(edge.y));
        across += Describe(c) + " ";
        black = black || (c.r <= 30 && c.g <= 30 && c.b <= 30);
    }
    EXPECT_TRUE(black) << "no black outline pixel across x " << edge.x << " at row " << int(edge.y) << ": " << across;
}

// ExitThreads() from a thread that holds the window's lock 0, 1 or 3 times:
// both threads end, the window is free while they are waited for, and the
// caller holds it as often as before.
class ExitThreadsLocked : public ::testing::TestWithParam<int> {};

TEST_P(ExitThreadsLocked, JoinsAndGivesTheLocksBack) {
    const int depth = GetParam();
    ResetHooks();
    ProgramWindow program;
    ASSERT_TRUE(WaitUntil([] { return g_hooks.clears.load() >= 2; })) << "the view draws no frames";
    ASSERT_TRUE(WaitUntil([] { return SemCount(read_board_sem) == 1 && SemCount(write_board_sem) == 0; }));
    // The next frame waits at its start for the quit, then takes the window's
    // lock: that works only if the quitting thread let go of every hold.
    g_hooks.lockProbe = program.window;
    g_hooks.hold = true;
    ASSERT_TRUE(WaitUntil([] { return g_hooks.held.load(); }));

    int32 locksBefore = -1, locksAfter = -1;
    bool lockedAfter = false;
    Within(10, "ExitThreads() with the window locked", [&] {
        for (int n = 0; n < depth; ++n) program.window->Lock();
        locksBefore = program.window->CountLocks();
        program.view->ExitThreads();
        locksAfter = program.window->CountLocks();
        lockedAfter = program.window->IsLocked();
        for (int n = 0; n < depth; ++n) program.window->Unlock();
    });
    EXPECT_EQ(locksBefore, depth);
    EXPECT_EQ(locksAfter, depth);
    EXPECT_EQ(lockedAfter, depth > 0);
    EXPECT_TRUE(g_hooks.quitSeen.load());
    EXPECT_TRUE(g_hooks.probeLocked.load());
    EXPECT_EQ(find_thread("drawThread"), B_NAME_NOT_FOUND);
    EXPECT_EQ(find_thread("calcThread"), B_NAME_NOT_FOUND);
    // The held frame was finished and presented; no other began.
    EXPECT_EQ(g_hooks.swaps.load(), g_hooks.clears.load());
    // The waiting calculation ended without making a generation.
    EXPECT_EQ(SemCount(read_board_sem), 2);
    EXPECT_EQ(SemCount(write_board_sem), 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, ExitThreadsLocked, ::testing::Values(0, 1, 3));
