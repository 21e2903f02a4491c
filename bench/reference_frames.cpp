// reference_frames — the cube grid's frame stream drawn the plainest way:
// Xlib and GLX, one thread, one context made current once, no locks and no
// semaphores. It gives the frame rate the view is measured against, and,
// with --until-closed, the start and the close it is timed against: the
// window then carries what a window manager needs to list and close it
// (_NET_WM_PID, WM_CLASS, WM_DELETE_WINDOW) and the program draws until the
// window manager asks it to close, then ends with status 0, printing
// nothing.
//
//   reference_frames [--seconds S] [--warmup W] | --until-closed
//
// Prints one line (the drawing thread's CPU is that of the thread calling GL;
// the driver may have threads of its own, counted in the process's):
//   reference 805.1 fps (2415 frames in 3.000 s, process CPU 3.050 s, thread CPU 2.900 s,
//   minor faults 12345)
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// The size of the view's surface: 411 × 391 pixels.
constexpr int kWidth = 411;
constexpr int kHeight = 391;

// Minor page faults of the whole process so far.
long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Seconds of CPU used so far by the whole process (RUSAGE_SELF) or by the
// calling thread (RUSAGE_THREAD).
double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Parses the command line; false (with a message) on anything unknown.
bool ParseArguments(int argc, char** argv, double& seconds, double& warmup, bool& until_closed) {
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--until-closed") == 0) {
            until_closed = true;
        } else if (std::strcmp(argv[i], "--seconds") == 0 && has_value) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--warmup") == 0 && has_value) {
            warmup = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--warmup W] | --until-closed\n", argv[0]);
            return false;
        }
    }
    if (seconds <= 0 || warmup < 0) {
        std::fprintf(stderr, "%s: --seconds must be > 0 and --warmup >= 0\n", argv[0]);
        return false;
    }
    return true;
}

// Opens a double-buffered RGB window with a depth buffer, mapped, and a
// direct context current on it (made current before the map, as a toolkit
// does, so that a watcher of the drawable sees the map happen).
bool OpenWindow(Display*& display, Window& window, GLXContext& context, Atom& delete_window) {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "reference_frames: cannot open display\n");
        return false;
    }
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8,   GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE,
                        8,        GLX_DEPTH_SIZE,   24,           None};
    XVisualInfo* visual = glXChooseVisual(display, DefaultScreen(display), attributes);
    if (visual == nullptr) {
        std::fprintf(stderr, "reference_frames: no double-buffered RGB visual with depth\n");
        return false;
    }
    const Window root = RootWindow(display, visual->screen);
    XSetWindowAttributes wa{};
    wa.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    wa.event_mask = StructureNotifyMask;
    window = XCreateWindow(display, root, 100, 120, kWidth, kHeight, 0, visual->depth, InputOutput, visual->visual,
                           CWColormap | CWEventMask, &wa);
    XStoreName(display, window, "reference_frames");
    char name[] = "reference_frames";
    XClassHint class_hint{name, name};
    XSetClassHint(display, window, &class_hint);
    const long pid = long(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &delete_window, 1);
    XSizeHints hints{};
    hints.flags = PSize | PMinSize | PMaxSize;
    hints.width = hints.min_width = hints.max_width = kWidth;
    hints.height = hints.min_height = hints.max_height = kHeight;
    XSetWMNormalHints(display, window, &hints);
    context = glXCreateContext(display, visual, nullptr, True);
    XFree(visual);
    if (context == nullptr) {
        std::fprintf(stderr, "reference_frames: cannot create a GLX context\n");
        return false;
    }
    glXMakeCurrent(display, window, context);
    XMapWindow(display, window);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify && event.xmap.window == window) break;
    }
    return true;
}

// The view's one-time set-up.
void SetUp() {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glEnable(GL_DEPTH_TEST);
    glEnableClientState(GL_VERTEX_ARRAY);
    glShadeModel(GL_SMOOTH);
    glClearColor(0.8f, 0.8f, 0.8f, 0.1f);
    glOrtho(-15, 15, -15, 15, -15, 15);
}

// One cube of side 1 at grid place (a, b, c) on a 1.2 pitch: filled, then
// its outline.
void DrawCube(float a, float b, float c) {
    static const GLubyte allIndices[24] = {
        0, 1, 2, 3, 3, 2, 6, 7, 7, 6, 5, 4, 4, 5, 1, 0, 1, 5, 6, 2, 3, 7, 4, 0,
    };
    static const GLfloat fill[4] = {0.0f, 0.0f, 1.0f, 0.5f};
    static const GLfloat outline[3] = {0.0f, 0.0f, 0.0f};
    const float x = float(a + a * 0.2), y = float(b + b * 0.2), z = float(c + c * 0.2);
    const GLfloat vertices[8][3] = {
        {x, y, z},     {x, y + 1, z},     {x + 1, y + 1, z},     {x + 1, y, z},
        {x, y, z + 1}, {x, y + 1, z + 1}, {x + 1, y + 1, z + 1}, {x + 1, y, z + 1},
    };
    glColor4fv(fill);
    glVertexPointer(3, GL_FLOAT, 0, vertices);
    glDrawElements(GL_QUADS, 24, GL_UNSIGNED_BYTE, allIndices);
    glColor3fv(outline);
    glDrawElements(GL_LINE_LOOP, 24, GL_UNSIGNED_BYTE, allIndices);
}

// The 20 × 10 × 5 grid, rippled by the wave whose phase advances per cube.
void DrawGrid() {
    static float t = 0.0f;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 10; ++j)
            for (int k = 0; k < 5; ++k) {
                const double w = std::cos(i / 5.0 - double(t));
                DrawCube(float(i), float(j), float(k + (j / 10.0) * 2 * w));
                t = float(double(t) + 0.01);  // the sum in double, rounded to float
            }
}

// One frame at the given angles, presented.
void DrawFrame(Display* display, Window window, int x, int y, int z) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    glRotatef(float(x), 1, 0, 0);
    glRotatef(float(y), 0, 1, 0);
    glRotatef(float(z), 0, 0, 1);
    glTranslatef(-6, -6, -6);
    DrawGrid();
    glPopMatrix();
    glXSwapBuffers(display, window);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3.0, warmup = 1.0;
    bool until_closed = false;
    if (!ParseArguments(argc, argv, seconds, warmup, until_closed)) return 2;

    Display* display = nullptr;
    Window window = 0;
    GLXContext context = nullptr;
    Atom delete_window = None;
    if (!OpenWindow(display, window, context, delete_window)) return 1;
    SetUp();

    // The view's spins at start: X and Y two degrees a frame, Z still.
    int x = 0, y = 0;
    if (until_closed) {
        for (;;) {
            x = (x + 2) % 360;
            y = (y + 2) % 360;
            DrawFrame(display, window, x, y, 0);
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == ClientMessage && Atom(event.xclient.data.l[0]) == delete_window) {
                    glXMakeCurrent(display, None, nullptr);
                    glXDestroyContext(display, context);
                    XDestroyWindow(display, window);
                    XCloseDisplay(display);
                    return 0;
                }
            }
        }
    }
    const auto start = Clock::now();
    const auto measure_from =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmup));
    const auto measure_to =
        measure_from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    long frames = 0;
    double cpu_from = 0, thread_cpu_from = 0;
    long faults_from = 0;
    Clock::time_point from{}, now{};
    bool measuring = false;
    for (;;) {
        x = (x + 2) % 360;
        y = (y + 2) % 360;
        DrawFrame(display, window, x, y, 0);
        now = Clock::now();
        if (!measuring && now >= measure_from) {
            measuring = true;
            from = now;
            cpu_from = CpuSeconds(RUSAGE_SELF);
            thread_cpu_from = CpuSeconds(RUSAGE_THREAD);
            faults_from = MinorFaults();
            continue;
        }
        if (measuring) {
            ++frames;
            if (now >= measure_to) break;
        }
    }
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu_from;
    const double thread_cpu = CpuSeconds(RUSAGE_THREAD) - thread_cpu_from;
    const long faults = MinorFaults() - faults_from;
    const double elapsed = std::chrono::duration<double>(now - from).count();

    glXMakeCurrent(display, None, nullptr);
    glXDestroyContext(display, context);
    XDestroyWindow(display, window);
    XCloseDisplay(display);

    std::printf("reference %.1f fps (%ld frames in %.3f s, process CPU %.3f s, thread CPU %.3f s, minor faults %ld)\n",
                double(frames) / elapsed, frames, elapsed, cpu, thread_cpu, faults);
    return 0;
}
