// The recording GL entry points and the allocation counter; see gl_recorder.h.
#include "gl_recorder.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace rec {
namespace {

// Turns each GL call defined here into a Call value and sends it down one path: the entry point
// fills it in, Record() counts it, stores it if a capture wants it, then runs the hook. The store
// is shared between threads and guarded by its mutex, while the vertex pointer and the allocation
// counters are per thread and need no lock. Recorder functions that may allocate raise t_inside
// meanwhile, so the operator new defined below leaves their memory out of a watch's count.
thread_local int64_t t_news = 0;
// Number of open watches rather than a flag, so closing an inner watch leaves the outer one
// counting.
thread_local int t_watching = 0;
thread_local int t_inside = 0;  // the recorder's own allocations are not counted

std::atomic<int64_t> g_counts[int(Op::Count_)];
std::atomic<int64_t> g_quads{0};

struct Store {
    std::mutex mutex;
    bool capturing = false;
    // A default-constructed id matches no running thread and stands for "every thread".
    std::thread::id only;
    std::vector<Call> calls;
    // Shared so that a call under way keeps its hook alive while SetHook() replaces it.
    std::shared_ptr<const Hook> hook;
};

Store& store() {
    // Never deleted, so a thread still making GL calls during program exit finds a valid mutex.
    // Callers raise t_inside first, which keeps this allocation uncounted too.
    static Store* s = new Store;
    return *s;
}

// The vertex pointer, per thread as a context's state would be.
thread_local const void* t_vertex_pointer = nullptr;
thread_local GLint t_vertex_size = 0;
thread_local GLenum t_vertex_type = 0;
thread_local GLsizei t_vertex_stride = 0;

void Record(Call call) {
    ++t_inside;
    g_counts[int(call.op)].fetch_add(1, std::memory_order_relaxed);
    call.thread = std::this_thread::get_id();
    std::shared_ptr<const Hook> hook;
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        // Appending under the lock gives calls from several threads one common order.
        if (s.capturing && (s.only == std::thread::id() || s.only == call.thread)) s.calls.push_back(call);
        hook = s.hook;
    }
    --t_inside;
    // Runs without the lock, so a hook may itself start or stop a capture. t_inside is already
    // lowered: what the hook allocates counts towards a watch open in this thread.
    if (hook && *hook) (*hook)(call);
}

// Unused slots stay zero. The arrays are not bounds-checked here: at most 4 integers and 6 numbers
// fit, which glViewport and glOrtho use in full.
Call Make(Op op, std::initializer_list<uint32_t> e = {}, std::initializer_list<double> f = {}) {
    Call call{};
    call.op = op;
    size_t i = 0;
    for (uint32_t v : e) call.e[i++] = v;
    i = 0;
    for (double v : f) call.f[i++] = v;
    return call;
}

}  // namespace

const char* Name(Op op) {
    // Must follow the order of Op. The assertion below catches a missing name, but not two swapped
    // ones.
    static const char* const names[] = {
        "glEnable",     "glDisable",    "glCullFace", "glEnableClientState", "glDisableClientState",
        "glShadeModel", "glClearColor", "glOrtho",    "glMatrixMode",        "glLoadIdentity",
        "glViewport",   "glDepthFunc",  "glClear",    "glPushMatrix",        "glPopMatrix",
        "glRotatef",    "glTranslatef", "glScalef",   "glBlendFunc",         "glColor4fv",
        "glColor3fv",   "glColor4f",    "glColor3f",  "glVertexPointer",     "glDrawElements",
        "glDrawArrays", "glFlush",      "glFinish",
    };
    static_assert(sizeof names / sizeof names[0] == size_t(Op::Count_));
    return names[int(op)];
}

int64_t Count(Op op) { return g_counts[int(op)].load(); }
int64_t QuadDraws() { return g_quads.load(); }

void StartCapture(std::thread::id only) {
    ++t_inside;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.calls.clear();
    // Room for 65536 calls, so that the vector rarely grows under the lock. At 5 calls a cube,
    // that is about 13000 cubes.
    s.calls.reserve(1 << 16);
    s.only = only;
    s.capturing = true;
    --t_inside;
}

std::vector<Call> StopCapture() {
    ++t_inside;
    std::vector<Call> calls;
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        s.capturing = false;
        // Hands the buffer over without copying and leaves the store empty; with no capture
        // started, the result is simply empty.
        calls.swap(s.calls);
    }
    --t_inside;
    return calls;
}

void SetHook(Hook hook) {
    ++t_inside;
    // An empty hook becomes a null pointer, which Record() skips.
    auto shared = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
    {
        Store& s = store();
        std::lock_guard lock(s.mutex);
        s.hook = std::move(shared);
    }
    --t_inside;
}

// t_news is never reset; each watch remembers where it began, so watches can nest. If the outer
// starts at 0 and the inner at 2, one more allocation makes them report 3 and 1.
AllocationWatch::AllocationWatch() : start_(t_news) { ++t_watching; }
AllocationWatch::~AllocationWatch() { --t_watching; }
int64_t AllocationWatch::Count() const { return t_news - start_; }

}  // namespace rec

// --- operator new: counted while a watch is open ----------------------------

namespace {

void* Allocate(std::size_t size) {
    if (rec::t_watching > 0 && rec::t_inside == 0) ++rec::t_news;
    // malloc(0) may return null, which would look like a failure here, so a zero size asks for one
    // byte.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
// Every form of delete must end in free(), because the matching new takes its memory from
// malloc().
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// --- The GL entry points ----------------------------------------------------

using rec::Make;
using rec::Op;
using rec::Record;

extern "C" {

void glEnable(GLenum cap) { Record(Make(Op::Enable, {cap})); }
void glDisable(GLenum cap) { Record(Make(Op::Disable, {cap})); }
void glCullFace(GLenum mode) { Record(Make(Op::CullFace, {mode})); }
void glEnableClientState(GLenum cap) { Record(Make(Op::EnableClientState, {cap})); }
void glDisableClientState(GLenum cap) { Record(Make(Op::DisableClientState, {cap})); }
void glShadeModel(GLenum mode) { Record(Make(Op::ShadeModel, {mode})); }
void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) { Record(Make(Op::ClearColor, {}, {r, g, b, a})); }
void glOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
    Record(Make(Op::Ortho, {}, {l, r, b, t, n, f}));
}
void glMatrixMode(GLenum mode) { Record(Make(Op::MatrixMode, {mode})); }
void glLoadIdentity(void) { Record(Make(Op::LoadIdentity)); }
void glViewport(GLint x, GLint y, GLsizei w, GLsizei h) {
    // The casts keep the bits of negative values: -1 is stored as 4294967295.
    Record(Make(Op::Viewport, {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)}));
}
void glDepthFunc(GLenum func) { Record(Make(Op::DepthFunc, {func})); }
void glClear(GLbitfield mask) { Record(Make(Op::Clear, {mask})); }
void glPushMatrix(void) { Record(Make(Op::PushMatrix)); }
void glPopMatrix(void) { Record(Make(Op::PopMatrix)); }
void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) { Record(Make(Op::Rotate, {}, {angle, x, y, z})); }
void glTranslatef(GLfloat x, GLfloat y, GLfloat z) { Record(Make(Op::Translate, {}, {x, y, z})); }
void glScalef(GLfloat x, GLfloat y, GLfloat z) { Record(Make(Op::Scale, {}, {x, y, z})); }
void glBlendFunc(GLenum s, GLenum d) { Record(Make(Op::BlendFunc, {s, d})); }
void glColor4fv(const GLfloat* v) { Record(Make(Op::Color4fv, {}, {v[0], v[1], v[2], v[3]})); }
void glColor3fv(const GLfloat* v) { Record(Make(Op::Color3fv, {}, {v[0], v[1], v[2]})); }
void glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) { Record(Make(Op::Color4f, {}, {r, g, b, a})); }
void glColor3f(GLfloat r, GLfloat g, GLfloat b) { Record(Make(Op::Color3f, {}, {r, g, b})); }
void glVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* pointer) {
    // Only the address is kept; the vertices are read at each draw, so the array may be refilled
    // in between.
    rec::t_vertex_pointer = pointer;
    rec::t_vertex_size = size;
    rec::t_vertex_type = type;
    rec::t_vertex_stride = stride;
    rec::Call call = Make(Op::VertexPointer, {uint32_t(size), type, uint32_t(stride)});
    call.pointer = pointer;
    Record(call);
}
void glDrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid* indices) {
    rec::Call call = Make(Op::DrawElements, {mode, uint32_t(count), type});
    call.pointer = indices;
    // The count > 0 test matters: a negative count would turn into a huge size. A count of 30
    // copies only the first 24 indices.
    if (type == GL_UNSIGNED_BYTE && indices != nullptr && count > 0)
        std::memcpy(call.indices.data(), indices, size_t(std::min<GLsizei>(count, 24)));
    // A stride of 0 and one of 12 bytes both mean tightly packed floats. Whatever the count, 96
    // bytes are read, so the pointer must have 8 whole vertices behind it.
    if (rec::t_vertex_pointer != nullptr && rec::t_vertex_size == 3 && rec::t_vertex_type == GL_FLOAT &&
        (rec::t_vertex_stride == 0 || rec::t_vertex_stride == 3 * GLsizei(sizeof(float)))) {
        std::memcpy(call.vertices.data(), rec::t_vertex_pointer, sizeof call.vertices);
        call.has_vertices = true;
    }
    // Raised before Record(), so a hook that reads QuadDraws() finds this draw included.
    if (mode == GL_QUADS) rec::g_quads.fetch_add(1, std::memory_order_relaxed);
    Record(call);
}
void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    Record(Make(Op::DrawArrays, {mode, uint32_t(first), uint32_t(count)}));
}
void glFlush(void) { Record(Make(Op::Flush)); }
void glFinish(void) { Record(Make(Op::Finish)); }

}  // extern "C"
