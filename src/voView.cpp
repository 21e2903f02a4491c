#include "voView.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "interface/MenuItem.h"
#include "interface/Window.h"

sem_id read_board_sem;
sem_id write_board_sem;

namespace {

// Relaxed atomics: the flags and spins need indivisible access only.
constexpr auto kRelaxed = std::memory_order_relaxed;

// One axis: two degrees a frame in the spin's direction, kept within ±360.
void Advance(int32& angle, float spin) {
    if (spin == 0.0f) return;
    const int32 step = int32(spin + spin);
    angle = (angle + step) % 360;
}

// The animation cannot run without its semaphores and threads: when one
// cannot be made the program ends, as a failed allocation would, with one
// line that says which and why.
void Require(int32 result, const char* what) {
    if (result >= B_OK) return;
    std::fprintf(stderr, "gl-vo: cannot start: cannot create %s: %s\n", what, StatusText(result));
    std::_Exit(1);
}

}  // namespace

voView::voView(BRect frame)
    : BGLView(frame, "GL Vorbelle view", B_FOLLOW_ALL_SIDES, 0, BGL_RGB | BGL_DOUBLE | BGL_DEPTH),
      runFlag(false),
      stepFlag(true),
      quitFlag(false),
      drawThreadId(-1),
      calcThreadId(-1),
      xSpin(1.0f),
      ySpin(1.0f),
      zSpin(0.0f),
      xAngle(0),
      yAngle(0),
      zAngle(0) {
    read_board_sem = create_sem(0, "read");
    write_board_sem = create_sem(1, "write");
    Require(read_board_sem, "the semaphore \"read\"");
    Require(write_board_sem, "the semaphore \"write\"");
}

voView::~voView() = default;

void voView::MessageReceived(BMessage* message) {
    switch (message->what) {
        case kXPos: xSpin.store(1.0f, kRelaxed); break;
        case kXNeg: xSpin.store(-1.0f, kRelaxed); break;
        case kXStop: xSpin.store(0.0f, kRelaxed); break;
        case kYPos: ySpin.store(1.0f, kRelaxed); break;
        case kYNeg: ySpin.store(-1.0f, kRelaxed); break;
        case kYStop: ySpin.store(0.0f, kRelaxed); break;
        case kZPos: zSpin.store(1.0f, kRelaxed); break;
        case kZNeg: zSpin.store(-1.0f, kRelaxed); break;
        case kZStop: zSpin.store(0.0f, kRelaxed); break;
        case kStep: stepFlag.store(true, kRelaxed); break;
        case kContinuousRun: {
            const bool run = !runFlag.load(kRelaxed);
            runFlag.store(run, kRelaxed);
            // Only a pointer that names a live menu item is followed.
            void* source = nullptr;
            if (message->FindPointer("source", &source) == B_OK)
                if (BMenuItem* item = BMenuItem::FromPointer(source)) item->SetMarked(run);
            break;
        }
        default:
            BGLView::MessageReceived(message);
    }
}

void voView::AttachedToWindow() {
    BGLView::AttachedToWindow();
    LockGL();
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glEnable(GL_DEPTH_TEST);
    glEnableClientState(GL_VERTEX_ARRAY);
    glShadeModel(GL_SMOOTH);
    glClearColor(0.8f, 0.8f, 0.8f, 0.1f);
    // The matrix mode stays GL_MODELVIEW: the view volume is ±15 on every
    // axis and the projection stays the identity.
    glOrtho(-15, 15, -15, 15, -15, 15);
    UnlockGL();

    calcThreadId = spawn_thread(calcThread, "calcThread", B_NORMAL_PRIORITY, this);
    Require(calcThreadId, "calcThread");
    resume_thread(calcThreadId);
    drawThreadId = spawn_thread(drawThread, "drawThread", B_NORMAL_PRIORITY, this);
    Require(drawThreadId, "drawThread");
    resume_thread(drawThreadId);
}

void voView::SpinCalc() {
    Advance(xAngle, xSpin.load(kRelaxed));
    Advance(yAngle, ySpin.load(kRelaxed));
    Advance(zAngle, zSpin.load(kRelaxed));
}

void voView::Display() {
    LockGL();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    glRotatef(float(xAngle), 1, 0, 0);
    glRotatef(float(yAngle), 0, 1, 0);
    glRotatef(float(zAngle), 0, 0, 1);
    // The grid turns about its point (6, 6, 6).
    glTranslatef(-6, -6, -6);
    DrawFrame();
    glPopMatrix();
    SwapBuffers();
    UnlockGL();
}

void voView::DrawFrame() {
    // The wave's phase: one for the whole program, advanced after every cube.
    static float t = 0.0f;

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 10; ++j) {
            for (int k = 0; k < 5; ++k) {
                const double w = std::cos(i / 5.0 - double(t));
                const float z = float(k + (j / 10.0) * 2 * w);
                DrawCube(float(i), float(j), z);
                // The sum is formed in double and rounded to float once; a
                // float sum with 0.01f would walk a slightly different phase.
                t = float(double(t) + 0.01);
            }
        }
    }
}

void voView::DrawCube(float a, float b, float c) {
    // The six faces as quads, each counter-clockwise seen from outside.
    static const GLubyte allIndices[24] = {
        0, 1, 2, 3,  // low Z
        3, 2, 6, 7,  // high X
        7, 6, 5, 4,  // high Z
        4, 5, 1, 0,  // low X
        1, 5, 6, 2,  // high Y
        3, 7, 4, 0,  // low Y
    };
    static const GLfloat fill[4] = {0.0f, 0.0f, 1.0f, 0.5f};
    static const GLfloat outline[3] = {0.0f, 0.0f, 0.0f};

    // Cubes of side 1 on a 1.2 pitch: each corner coordinate is the double
    // a + a * 0.2, rounded to float.
    const float x = float(a + a * 0.2), y = float(b + b * 0.2), z = float(c + c * 0.2);
    const GLfloat vertices[8][3] = {
        {x, y, z},         {x, y + 1, z},         {x + 1, y + 1, z},     {x + 1, y, z},
        {x, y, z + 1},     {x, y + 1, z + 1},     {x + 1, y + 1, z + 1}, {x + 1, y, z + 1},
    };

    glColor4fv(fill);
    glVertexPointer(3, GL_FLOAT, 0, vertices);
    glDrawElements(GL_QUADS, 24, GL_UNSIGNED_BYTE, allIndices);
    // One closed strip over the same indices: 11 of the 12 edges.
    glColor3fv(outline);
    glDrawElements(GL_LINE_LOOP, 24, GL_UNSIGNED_BYTE, allIndices);
}

void voView::ExitThreads() {
    quitFlag.store(true, kRelaxed);
    release_sem(write_board_sem);
    release_sem(read_board_sem);

    // Give up every hold this thread has on the window while waiting, so the
    // threads can never wait for it; take them all back afterwards.
    BWindow* window = Window();
    int32 unlocks = 0;
    while (window != nullptr && window->IsLocked()) {
        window->Unlock();
        ++unlocks;
    }
    wait_for_thread(drawThreadId, nullptr);
    wait_for_thread(calcThreadId, nullptr);
    for (int32 i = 0; i < unlocks; ++i) window->Lock();
}

int32 drawThread(void* data) {
    auto* view = static_cast<voView*>(data);
    while (!view->quitFlag.load(kRelaxed)) {
        view->SpinCalc();
        view->Display();
        if (view->runFlag.load(kRelaxed) || view->stepFlag.load(kRelaxed)) {
            if (acquire_sem_etc(read_board_sem, 1, B_RELATIVE_TIMEOUT, 100) != B_TIMED_OUT) {
                view->stepFlag.store(false, kRelaxed);
                release_sem(write_board_sem);
            }
        }
    }
    return 1;
}

int32 calcThread(void* data) {
    auto* view = static_cast<voView*>(data);
    while (!view->quitFlag.load(kRelaxed)) {
        acquire_sem(write_board_sem);
        if (view->quitFlag.load(kRelaxed)) return 1;
        release_sem(read_board_sem);
    }
    return 1;
}
