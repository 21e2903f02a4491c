// A recording stand-in for the GL entry points the view uses.
//
// A test program that links gl_recorder.cpp defines these GL functions
// itself, so the view's calls land here instead of in libGL: each call is
// counted, optionally kept (with the thread that made it), and passed to an
// optional hook in the calling thread. glDrawElements keeps the 24 indices
// and the 8 vertices it reads through the current vertex pointer. Nothing
// reaches a real GL implementation.
//
// The same file counts operator new calls of a thread between the
// construction and destruction of an AllocationWatch.
#pragma once

#include <GL/gl.h>

#include <array>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace rec {

enum class Op {
    Enable,
    Disable,
    CullFace,
    EnableClientState,
    DisableClientState,
    ShadeModel,
    ClearColor,
    Ortho,
    MatrixMode,
    LoadIdentity,
    Viewport,
    DepthFunc,
    Clear,
    PushMatrix,
    PopMatrix,
    Rotate,
    Translate,
    Scale,
    BlendFunc,
    Color4fv,
    Color3fv,
    Color4f,
    Color3f,
    VertexPointer,
    DrawElements,
    DrawArrays,
    Flush,
    Finish,
    Count_
};

const char* Name(Op op);

struct Call {
    Op op;
    std::thread::id thread;
    std::array<uint32_t, 4> e{};  // enums and integers, in argument order
    std::array<double, 6> f{};    // numbers, in argument order (colours too)
    const void* pointer = nullptr;
    // glDrawElements: the indices (when GL_UNSIGNED_BYTE, up to 24) and the
    // 8 vertices behind the current vertex pointer (when it is 3 floats).
    std::array<GLubyte, 24> indices{};
    std::array<float, 24> vertices{};
    bool has_vertices = false;
};

// Calls of `op` since the program started, from every thread.
int64_t Count(Op op);
// glDrawElements calls with mode GL_QUADS since the program started.
int64_t QuadDraws();

// Keeps calls from now on: from `only` if given, else from every thread.
void StartCapture(std::thread::id only = {});
std::vector<Call> StopCapture();

// Called after each call is counted and kept, in the calling thread, outside
// the recorder's lock. Set it while no other thread is making GL calls, or
// accept that a call already under way may still see the old hook.
using Hook = std::function<void(const Call&)>;
void SetHook(Hook hook);

class AllocationWatch {
public:
    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;
    // operator new calls by this thread since construction.
    int64_t Count() const;

private:
    int64_t start_;
};

}  // namespace rec
