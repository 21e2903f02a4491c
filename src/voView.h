// voView — the animated cube grid: its control state, its drawing and its
// two worker threads (rendering and generations).
#pragma once

#include <atomic>

#include "kernel/OS.h"
#include "opengl/GLView.h"

// Message codes the view understands.
inline constexpr uint32 kXPos = FourCC("XPOS");
inline constexpr uint32 kXNeg = FourCC("XNEG");
inline constexpr uint32 kXStop = FourCC("XSTP");
inline constexpr uint32 kYPos = FourCC("YPOS");
inline constexpr uint32 kYNeg = FourCC("YNEG");
inline constexpr uint32 kYStop = FourCC("YSTP");
inline constexpr uint32 kZPos = FourCC("ZPOS");
inline constexpr uint32 kZNeg = FourCC("ZNEG");
inline constexpr uint32 kZStop = FourCC("ZSTP");
inline constexpr uint32 kStep = FourCC("STEP");
inline constexpr uint32 kContinuousRun = FourCC("CRUN");

// The generation handshake: "read" says a generation is ready for the render
// thread, "write" lets the calculation thread make the next one.
extern sem_id read_board_sem;
extern sem_id write_board_sem;

class voView : public BGLView {
public:
    explicit voView(BRect frame);
    ~voView() override;

    void MessageReceived(BMessage* message) override;
    void AttachedToWindow() override;

    void SpinCalc();
    void Display();
    void DrawFrame();
    void DrawCube(float a, float b, float c);
    void ExitThreads();

    // Shared with the worker threads; each access is indivisible.
    std::atomic<bool> runFlag;
    std::atomic<bool> stepFlag;
    std::atomic<bool> quitFlag;
    thread_id drawThreadId;
    thread_id calcThreadId;
    std::atomic<float> xSpin;
    std::atomic<float> ySpin;
    std::atomic<float> zSpin;
    // The render thread's own.
    int32 xAngle;
    int32 yAngle;
    int32 zAngle;
};

int32 drawThread(void* view);
int32 calcThread(void* view);
