// The view's GL stream and its two threads, with the GL entry points
// recorded (gl_recorder.h): no display and no GL implementation is involved.
// A view that is in no window has no context, so LockGL(), UnlockGL() and
// SwapBuffers() do nothing and every GL call it makes reaches the recorder.
//
// The wave's phase is one float for the whole program, advanced after every
// cube. The recorder counts every cube drawn since the program started, so
// the phase any frame starts from is known: expectations follow it instead
// of assuming a fresh phase. Vertices are compared bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <pthread.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Message.h"
#include "gl_recorder.h"
#include "kernel/OS.h"
#include "program_wait.h"
#include "voView.h"
#include "wave_reference.h"

using program_test::WaitUntil;
using program_test::Within;
using rec::Call;
using rec::Op;

namespace {

const BRect kFrame(0, 20, 410, 410);
constexpr int kCubes = 20 * 10 * 5;
constexpr GLubyte kIndices[24] = {0, 1, 2, 3, 3, 2, 6, 7, 7, 6, 5, 4, 4, 5, 1, 0, 1, 5, 6, 2, 3, 7, 4, 0};

// --- Expectations -------------------------------------------------------------
// The vertices come from wave_reference.h, which works them out on its own.

using reference::CubeVertices;
using reference::PhaseAfter;

std::string Show(const Call& c) {
    std::ostringstream out;
    out << rec::Name(c.op) << "(e " << c.e[0] << "," << c.e[1] << "," << c.e[2] << " f " << c.f[0] << "," << c.f[1]
        << "," << c.f[2] << "," << c.f[3] << ")";
    return out.str();
}

// calls[pos] is `op` with these leading integer and number arguments.
::testing::AssertionResult Is(const std::vector<Call>& calls, size_t pos, Op op, std::vector<uint32_t> e = {},
                              std::vector<double> f = {}) {
    if (pos >= calls.size())
        return ::testing::AssertionFailure() << "stream ends at " << pos << ", expected " << rec::Name(op);
    const Call& c = calls[pos];
    bool ok = c.op == op;
    for (size_t n = 0; ok && n < e.size(); ++n) ok = c.e[n] == e[n];
    for (size_t n = 0; ok && n < f.size(); ++n) ok = c.f[n] == f[n];
    if (ok) return ::testing::AssertionSuccess();
    std::ostringstream want;
    want << rec::Name(op) << "(e";
    for (uint32_t v : e) want << " " << v;
    want << " f";
    for (double v : f) want << " " << v;
    want << ")";
    return ::testing::AssertionFailure() << "call " << pos << " is " << Show(c) << ", expected " << want.str();
}

// Returns the failure from the enclosing check when a call is not as expected.
#define REQUIRE_CALL(...)               \
    do {                                \
        auto result_ = Is(__VA_ARGS__); \
        if (!result_) return result_;   \
    } while (0)

// One DrawFrame() at calls[pos...], the phase starting after `cubesBefore`
// cubes. Advances pos past it.
::testing::AssertionResult CheckDrawFrame(const std::vector<Call>& calls, size_t& pos, int64_t cubesBefore) {
    REQUIRE_CALL(calls, pos++, Op::Enable, {GL_BLEND});
    REQUIRE_CALL(calls, pos++, Op::BlendFunc, {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA});
    for (int n = 0; n < kCubes; ++n) {
        const int i = n / 50, j = (n / 5) % 10, k = n % 5;
        const float t = PhaseAfter(cubesBefore + n);
        const std::array<float, 24> expected = CubeVertices(i, j, k, t);
        const std::string where = "cube (" + std::to_string(i) + "," + std::to_string(j) + "," + std::to_string(k) +
                                  "), number " + std::to_string(n) + " of its frame: ";

        REQUIRE_CALL(calls, pos, Op::Color4fv, {}, {0.0, 0.0, 1.0, 0.5});
        REQUIRE_CALL(calls, pos + 1, Op::VertexPointer, {3, GL_FLOAT, 0});
        REQUIRE_CALL(calls, pos + 2, Op::DrawElements, {GL_QUADS, 24, GL_UNSIGNED_BYTE});
        REQUIRE_CALL(calls, pos + 3, Op::Color3fv, {}, {0.0, 0.0, 0.0});
        REQUIRE_CALL(calls, pos + 4, Op::DrawElements, {GL_LINE_LOOP, 24, GL_UNSIGNED_BYTE});
        for (size_t d : {pos + 2, pos + 4}) {
            const Call& draw = calls[d];
            if (!std::equal(draw.indices.begin(), draw.indices.end(), kIndices))
                return ::testing::AssertionFailure() << where << "wrong index list in " << Show(draw);
            if (!draw.has_vertices) return ::testing::AssertionFailure() << where << "no vertices to read";
            for (int v = 0; v < 24; ++v) {
                if (draw.vertices[v] != expected[v])
                    return ::testing::AssertionFailure()
                           << where << "vertex " << v / 3 << " coordinate " << v % 3 << " is " << draw.vertices[v]
                           << ", expected " << expected[v] << " (phase " << t << ")";
            }
            // The bottom row is never lifted: z is exactly k on a 1.2 pitch.
            if (j == 0 && draw.vertices[2] != reference::Pitch(float(k)))
                return ::testing::AssertionFailure() << where << "bottom row lifted to " << draw.vertices[2];
        }
        pos += 5;
    }
    return ::testing::AssertionSuccess();
}

// One Display() at calls[pos...] with these angles.
::testing::AssertionResult CheckDisplay(const std::vector<Call>& calls, size_t& pos, int x, int y, int z,
                                        int64_t cubesBefore) {
    REQUIRE_CALL(calls, pos++, Op::Clear, {GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT});
    REQUIRE_CALL(calls, pos++, Op::PushMatrix);
    REQUIRE_CALL(calls, pos++, Op::Rotate, {}, {double(x), 1, 0, 0});
    REQUIRE_CALL(calls, pos++, Op::Rotate, {}, {double(y), 0, 1, 0});
    REQUIRE_CALL(calls, pos++, Op::Rotate, {}, {double(z), 0, 0, 1});
    REQUIRE_CALL(calls, pos++, Op::Translate, {}, {-6, -6, -6});
    auto frame = CheckDrawFrame(calls, pos, cubesBefore);
    if (!frame) return frame;
    REQUIRE_CALL(calls, pos++, Op::PopMatrix);
    return ::testing::AssertionSuccess();
}

// --- Threads and semaphores ---------------------------------------------------

// Frames started (glClear calls) since the program started.
int64_t Frames() { return rec::Count(Op::Clear); }

bool WaitFrames(int64_t from, int64_t count) {
    return WaitUntil([&] { return Frames() >= from + count; });
}

int32 SemCount(sem_id sem) {
    int32 count = -1;
    EXPECT_EQ(get_sem_count(sem, &count), B_OK);
    return count;
}

// The scheduler states ('R', 'S', ...) of this program's threads named `name`.
std::string ThreadStates(const char* name) {
    std::string states;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return states;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(base + "/comm"), comm);
        if (comm != name) continue;
        std::string stat;
        std::getline(std::ifstream(base + "/stat"), stat);
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size()) states += stat[close + 2];
    }
    closedir(dir);
    return states;
}

void Send(voView& view, uint32 what) {
    BMessage message(what);
    view.MessageReceived(&message);
}

// When a test ends, however it ends: stops the view's threads, removes the
// hook and ends any capture. Declare it after everything the hook uses.
class Cleanup {
public:
    explicit Cleanup(voView& view) : view_(view) {}
    ~Cleanup() {
        Within(10, "ExitThreads()", [this] { view_.ExitThreads(); });
        rec::SetHook(nullptr);
        rec::StopCapture();
    }

private:
    voView& view_;
};

}  // namespace

// --- One frame --------------------------------------------------------------

TEST(FrameStream, OneDisplay) {
    voView view(kFrame);
    view.xAngle = 10;
    view.yAngle = -20;
    view.zAngle = 356;
    const int64_t before = rec::QuadDraws();

    rec::StartCapture(std::this_thread::get_id());
    int64_t allocations;
    {
        rec::AllocationWatch watch;
        view.Display();
        allocations = watch.Count();
    }
    const std::vector<Call> calls = rec::StopCapture();

    ASSERT_FALSE(calls.empty()) << "the view's GL calls did not reach the recorder: the test's own GL entry "
                                   "points are not the ones the view was linked against";
    size_t pos = 0;
    EXPECT_TRUE(CheckDisplay(calls, pos, 10, -20, 356, before));
    EXPECT_EQ(pos, calls.size()) << "calls after the frame, starting with "
                                 << Show(calls[std::min(pos, calls.size() - 1)]);
    EXPECT_EQ(allocations, 0) << "operator new was called while drawing";

    // Drawing leaves the angles alone.
    EXPECT_EQ(view.xAngle, 10);
    EXPECT_EQ(view.yAngle, -20);
    EXPECT_EQ(view.zAngle, 356);

    // The first cube sits at the origin, whatever the phase.
    ASSERT_GE(calls.size(), 11u);
    const std::array<float, 24> origin = {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1};
    EXPECT_EQ(calls[10].vertices, origin);
}

TEST(FrameStream, PhaseIsOneForTheWholeProgram) {
    // Frames from two views, interleaved, continue one phase, cube by cube.
    voView a(kFrame), b(kFrame);
    b.xAngle = 90;
    const int64_t before = rec::QuadDraws();

    rec::StartCapture(std::this_thread::get_id());
    a.Display();
    b.DrawFrame();
    b.Display();
    a.DrawFrame();
    const std::vector<Call> calls = rec::StopCapture();

    size_t pos = 0;
    ASSERT_TRUE(CheckDisplay(calls, pos, 0, 0, 0, before));
    ASSERT_TRUE(CheckDrawFrame(calls, pos, before + kCubes));
    ASSERT_TRUE(CheckDisplay(calls, pos, 90, 0, 0, before + 2 * kCubes));
    ASSERT_TRUE(CheckDrawFrame(calls, pos, before + 3 * kCubes));
    EXPECT_EQ(pos, calls.size());
    EXPECT_EQ(rec::QuadDraws(), before + 4 * kCubes);
}

// --- Set-up and the threads -------------------------------------------------

TEST(ViewThreads, AttachedToWindowSetsUpGlThenDrawsFramesInItsOwnThread) {
    voView view(kFrame);
    const int64_t before = rec::QuadDraws();
    const std::thread::id self = std::this_thread::get_id();

    Cleanup cleanup(view);
    rec::StartCapture();
    view.AttachedToWindow();
    const bool drew = WaitUntil([&] { return rec::QuadDraws() >= before + 3 * kCubes; });
    EXPECT_GT(view.drawThreadId, 0);
    EXPECT_GT(view.calcThreadId, 0);
    EXPECT_EQ(find_thread("drawThread"), view.drawThreadId);
    EXPECT_EQ(find_thread("calcThread"), view.calcThreadId);
    Within(10, "ExitThreads()", [&] { view.ExitThreads(); });
    const std::vector<Call> calls = rec::StopCapture();
    ASSERT_TRUE(drew) << "the view drew no frames";
    EXPECT_EQ(find_thread("drawThread"), B_NAME_NOT_FOUND);
    EXPECT_EQ(find_thread("calcThread"), B_NAME_NOT_FOUND);

    std::vector<Call> setup, drawing;
    std::thread::id drawer;
    for (const Call& c : calls) {
        if (c.thread == self) {
            setup.push_back(c);
        } else {
            if (drawer == std::thread::id()) drawer = c.thread;
            ASSERT_EQ(c.thread, drawer) << "GL calls from more than one other thread";
            drawing.push_back(c);
        }
    }

    ASSERT_EQ(setup.size(), 7u);
    EXPECT_TRUE(Is(setup, 0, Op::Enable, {GL_CULL_FACE}));
    EXPECT_TRUE(Is(setup, 1, Op::CullFace, {GL_BACK}));
    EXPECT_TRUE(Is(setup, 2, Op::Enable, {GL_DEPTH_TEST}));
    EXPECT_TRUE(Is(setup, 3, Op::EnableClientState, {GL_VERTEX_ARRAY}));
    EXPECT_TRUE(Is(setup, 4, Op::ShadeModel, {GL_SMOOTH}));
    EXPECT_TRUE(Is(setup, 5, Op::ClearColor, {}, {0.8f, 0.8f, 0.8f, 0.1f}));
    EXPECT_TRUE(Is(setup, 6, Op::Ortho, {}, {-15, 15, -15, 15, -15, 15}));

    // Whole frames only, each after one SpinCalc(): X and Y two degrees on.
    size_t pos = 0;
    int frames = 0;
    while (pos < drawing.size()) {
        ++frames;
        const int angle = (2 * frames) % 360;
        ASSERT_TRUE(CheckDisplay(drawing, pos, angle, angle, 0, before + int64_t(frames - 1) * kCubes))
            << "frame " << frames;
    }
    EXPECT_GE(frames, 3);
    EXPECT_EQ(view.xAngle, (2 * frames) % 360);
    EXPECT_EQ(view.yAngle, (2 * frames) % 360);
    EXPECT_EQ(view.zAngle, 0);
}

TEST(ViewThreads, CalculationThreadIsSpawnedAndResumedFirst) {
    // Thread ids rise in the order threads are spawned. And when the render
    // thread makes its first GL call, the calculation thread has already
    // been resumed: resuming it again is refused as B_BAD_THREAD_STATE.
    // A render thread resumed before the calculation thread shows only when
    // it gets to its first frame before its spawner resumes the other, which
    // is a race; so the check is made on many fresh views (a run then misses
    // that fault about once in 200). A view started in the right order
    // passes it every time.
    constexpr int kViews = 100;
    for (int n = 0; n < kViews; ++n) {
        SCOPED_TRACE("view " + std::to_string(n));
        voView view(kFrame);
        std::atomic<bool> seen{false};
        // Set once the hook has stored both results below.
        std::atomic<bool> looked{false};
        std::atomic<thread_id> renderer{-1};
        std::atomic<status_t> resumedAgain{B_OK};
        Cleanup cleanup(view);
        rec::SetHook([&](const Call&) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            if (std::string(name) != "drawThread" || seen.exchange(true)) return;
            renderer = find_thread(nullptr);
            resumedAgain = resume_thread(view.calcThreadId);
            looked = true;
        });
        view.AttachedToWindow();
        ASSERT_TRUE(WaitUntil([&] { return looked.load(); })) << "the render thread made no GL call";
        ASSERT_GT(view.calcThreadId, 0);
        ASSERT_LT(view.calcThreadId, view.drawThreadId) << "the render thread was spawned first";
        ASSERT_EQ(renderer.load(), view.drawThreadId);
        ASSERT_EQ(resumedAgain.load(), B_BAD_THREAD_STATE)
            << "the render thread ran before the calculation thread was resumed";
    }
}

TEST(ViewThreads, BothReturnOneAtOnceWhenQuitIsSet) {
    voView view(kFrame);
    view.quitFlag = true;
    const int64_t frames = Frames();
    EXPECT_EQ(drawThread(&view), 1);
    EXPECT_EQ(calcThread(&view), 1);
    EXPECT_EQ(Frames(), frames);
    EXPECT_EQ(SemCount(read_board_sem), 0);
    EXPECT_EQ(SemCount(write_board_sem), 1);
}

// --- The handshake ----------------------------------------------------------

TEST(Handshake, RenderThreadTakesGenerationsOnlyWhenAskedAndOnePerFrame) {
    // The render thread alone, with the test making the generations: every
    // generation it takes ("read" down by one) it hands back ("write" up by one).
    voView view(kFrame);
    std::mutex mutex;
    std::vector<int32> writeAtFrameStart;
    const sem_id write = write_board_sem, read = read_board_sem;
    Cleanup cleanup(view);
    rec::SetHook([&](const Call& c) {
        if (c.op != Op::Clear) return;
        int32 count = -1;
        get_sem_count(write, &count);
        std::lock_guard lock(mutex);
        writeAtFrameStart.push_back(count);
    });
    ASSERT_EQ(release_sem_etc(read, 3, 0), B_OK);
    view.drawThreadId = spawn_thread(drawThread, "drawThread", B_NORMAL_PRIORITY, &view);
    ASSERT_GT(view.drawThreadId, 0);
    ASSERT_EQ(resume_thread(view.drawThreadId), B_OK);

    // A new view takes exactly one generation.
    ASSERT_TRUE(WaitFrames(Frames(), 20));
    EXPECT_EQ(SemCount(read), 2);
    EXPECT_EQ(SemCount(write), 2);
    EXPECT_FALSE(view.stepFlag.load());

    // 'STEP' takes one more, once.
    Send(view, kStep);
    ASSERT_TRUE(WaitFrames(Frames(), 20));
    EXPECT_EQ(SemCount(read), 1);
    EXPECT_EQ(SemCount(write), 3);
    EXPECT_FALSE(view.stepFlag.load());
    ASSERT_TRUE(WaitFrames(Frames(), 20));
    EXPECT_EQ(SemCount(read), 1);
    EXPECT_EQ(SemCount(write), 3);

    // Running, it takes one a frame while there are any.
    Send(view, kContinuousRun);
    ASSERT_TRUE(WaitUntil([&] { return SemCount(read) == 0; }));
    ASSERT_TRUE(WaitFrames(Frames(), 5));
    EXPECT_EQ(SemCount(write), 4);
    size_t first;
    {
        std::lock_guard lock(mutex);
        first = writeAtFrameStart.size();
    }
    constexpr int kMade = 30;
    ASSERT_EQ(release_sem_etc(read, kMade, 0), B_OK);
    ASSERT_TRUE(WaitUntil([&] { return SemCount(read) == 0; }));
    ASSERT_TRUE(WaitFrames(Frames(), 5));
    EXPECT_EQ(SemCount(write), 4 + kMade);
    {
        std::lock_guard lock(mutex);
        std::vector<int32> steps;
        ASSERT_GE(first, 1u);
        for (size_t n = first; n < writeAtFrameStart.size(); ++n)
            steps.push_back(writeAtFrameStart[n] - writeAtFrameStart[n - 1]);
        // 0 0 ... 1 1 1 ... 1 0 0: one generation in each frame from the
        // first that found one to the last.
        const auto ones = std::count(steps.begin(), steps.end(), 1);
        EXPECT_EQ(ones, kMade);
        const auto firstOne = std::find(steps.begin(), steps.end(), 1);
        ASSERT_NE(firstOne, steps.end());
        EXPECT_TRUE(std::all_of(firstOne, firstOne + kMade, [](int32 s) { return s == 1; }))
            << "a frame took no generation while some were ready, or took more than one";
    }

    // Neither running nor stepping, it leaves the board alone.
    Send(view, kContinuousRun);
    ASSERT_FALSE(view.runFlag.load());
    // (A frame under way may have seen the flag still set.)
    ASSERT_TRUE(WaitFrames(Frames(), 2));
    ASSERT_EQ(release_sem_etc(read, 5, 0), B_OK);
    ASSERT_TRUE(WaitFrames(Frames(), 20));
    EXPECT_EQ(SemCount(read), 5);
    EXPECT_EQ(SemCount(write), 4 + kMade);

    Within(10, "ExitThreads()", [&] { view.ExitThreads(); });
    EXPECT_EQ(find_thread("drawThread"), B_NAME_NOT_FOUND);
}

TEST(Handshake, PairSettlesThenQuitWakesTheWaitingCalculation) {
    voView view(kFrame);
    const sem_id write = write_board_sem, read = read_board_sem;
    Cleanup cleanup(view);
    view.calcThreadId = spawn_thread(calcThread, "calcThread", B_NORMAL_PRIORITY, &view);
    view.drawThreadId = spawn_thread(drawThread, "drawThread", B_NORMAL_PRIORITY, &view);
    ASSERT_EQ(resume_thread(view.calcThreadId), B_OK);
    ASSERT_EQ(resume_thread(view.drawThreadId), B_OK);

    // One generation taken, the next one made, and the calculation waiting.
    ASSERT_TRUE(WaitFrames(Frames(), 10));
    ASSERT_TRUE(WaitUntil([&] { return SemCount(read) == 1 && SemCount(write) == 0; }))
        << "read " << SemCount(read) << " write " << SemCount(write);
    EXPECT_FALSE(view.stepFlag.load());
    ASSERT_TRUE(WaitUntil([&] { return ThreadStates("calcThread") == "S"; }))
        << "calcThread states: " << ThreadStates("calcThread");
    ASSERT_TRUE(WaitFrames(Frames(), 20));
    EXPECT_EQ(SemCount(read), 1);
    EXPECT_EQ(SemCount(write), 0);

    // Quitting wakes the calculation, which ends without making another
    // generation: "read" holds the waiting one and the one ExitThreads() gave.
    Within(10, "ExitThreads()", [&] { view.ExitThreads(); });
    EXPECT_EQ(SemCount(read), 2);
    EXPECT_EQ(SemCount(write), 0);
    EXPECT_EQ(find_thread("calcThread"), B_NAME_NOT_FOUND);
    EXPECT_EQ(find_thread("drawThread"), B_NAME_NOT_FOUND);
}

TEST(Handshake, WaitingCalculationReturnsOneOnQuitWithoutMakingAGeneration) {
    voView view(kFrame);
    const sem_id write = write_board_sem, read = read_board_sem;
    Cleanup cleanup(view);
    const thread_id calc = spawn_thread(calcThread, "calcThread", B_NORMAL_PRIORITY, &view);
    view.calcThreadId = calc;
    ASSERT_EQ(resume_thread(calc), B_OK);
    ASSERT_TRUE(WaitUntil([&] { return SemCount(read) == 1 && SemCount(write) == 0; }));
    ASSERT_TRUE(WaitUntil([&] { return ThreadStates("calcThread") == "S"; }));

    view.quitFlag = true;
    ASSERT_EQ(release_sem(write), B_OK);
    status_t result = 0;
    Within(10, "calcThread", [&] { EXPECT_EQ(wait_for_thread(calc, &result), B_OK); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(SemCount(read), 1);
    EXPECT_EQ(SemCount(write), 0);
}

TEST(Handshake, QuitDuringAFrameFinishesThatFrameAndStartsNoOther) {
    voView view(kFrame);
    const int64_t framesBefore = Frames(), popsBefore = rec::Count(Op::PopMatrix);
    const int64_t quadsBefore = rec::QuadDraws(), drawsBefore = rec::Count(Op::DrawElements);
    std::atomic<bool> paused{false}, sawQuit{false};
    std::atomic<int> frame{0}, drawsInFrame{0};
    Cleanup cleanup(view);
    rec::SetHook([&](const Call& c) {
        if (c.op == Op::Clear) {
            ++frame;
            drawsInFrame = 0;
        }
        if (c.op != Op::DrawElements || ++drawsInFrame != 1000 || frame != 3) return;
        // Halfway through the third frame: hold until the quit is under way.
        paused = true;
        sawQuit = WaitUntil([&] { return view.quitFlag.load(); });
    });
    view.drawThreadId = spawn_thread(drawThread, "drawThread", B_NORMAL_PRIORITY, &view);
    ASSERT_EQ(resume_thread(view.drawThreadId), B_OK);
    ASSERT_TRUE(WaitUntil([&] { return paused.load(); }));

    Within(15, "ExitThreads()", [&] { view.ExitThreads(); });
    EXPECT_TRUE(sawQuit.load());
    EXPECT_EQ(Frames() - framesBefore, 3);
    EXPECT_EQ(rec::Count(Op::PopMatrix) - popsBefore, 3);
    EXPECT_EQ(rec::QuadDraws() - quadsBefore, 3 * kCubes);
    EXPECT_EQ(rec::Count(Op::DrawElements) - drawsBefore, 3 * 2 * kCubes);
}

// The render thread never waits longer than its 100 µs timeout per frame on
// the handshake. Here the calculation thread is held back (the test holds
// "write", so it waits and makes no generation) while the render thread asks
// for one at every frame: each frame's wait runs to its timeout. What is
// measured is the time from a frame's last GL call to the next frame's first:
// the timed acquire and nothing else that can wait (SpinCalc(), and
// LockGL() on a view in no window, take no lock anyone else holds). Every
// such gap is at least the timeout, since the wait timed out. Above it, the
// gap holds the time the woken thread waits for a CPU, which depends on
// what else the machine does: with the whole suite running in parallel
// under the thread sanitizer the median was seen at 6 ms while the least
// gap stayed at 110-140 µs. So the least gap of many frames is what shows
// the wait itself: it must lie within the timeout plus 400 µs of slack, so
// that a wait without limit, or a timeout in the wrong unit or ten times
// too long, fails on any machine. The spread is printed.
TEST(Handshake, WaitPerFrameIsBoundedByItsTimeout) {
    constexpr double kTimeout = 100;  // µs
    constexpr double kSlack = 400;    // µs of scheduling slack allowed on the least wait
    constexpr size_t kFramesMeasured = 400;
    using Clock = std::chrono::steady_clock;
    voView view(kFrame);
    std::mutex mutex;
    std::vector<double> gaps;  // µs from a frame's last GL call to the next frame's first
    Clock::time_point end{};   // the render thread's own
    const sem_id read = read_board_sem, write = write_board_sem;
    Cleanup cleanup(view);
    rec::SetHook([&](const Call& c) {
        if (c.op == Op::PopMatrix) {
            end = Clock::now();
        } else if (c.op == Op::Clear && end != Clock::time_point{}) {
            const double gap = std::chrono::duration<double, std::micro>(Clock::now() - end).count();
            std::lock_guard lock(mutex);
            gaps.push_back(gap);
        }
    });

    // Hold the calculation thread back: "write" is the test's.
    ASSERT_EQ(acquire_sem_etc(write, 1, B_RELATIVE_TIMEOUT, 0), B_OK);
    view.calcThreadId = spawn_thread(calcThread, "calcThread", B_NORMAL_PRIORITY, &view);
    ASSERT_EQ(resume_thread(view.calcThreadId), B_OK);
    ASSERT_TRUE(WaitUntil([&] { return ThreadStates("calcThread") == "S"; }));
    view.drawThreadId = spawn_thread(drawThread, "drawThread", B_NORMAL_PRIORITY, &view);
    ASSERT_EQ(resume_thread(view.drawThreadId), B_OK);

    // A fresh view asks for its first generation at every frame, then a
    // running one asks for one at every frame: none ever comes.
    for (const char* label : {"stepping", "running"}) {
        SCOPED_TRACE(label);
        if (std::string(label) == "running") Send(view, kContinuousRun);
        {
            std::lock_guard lock(mutex);
            gaps.clear();
        }
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard lock(mutex);
            return gaps.size() >= kFramesMeasured;
        }, 60)) << "the render thread stopped drawing";
        std::vector<double> sorted;
        {
            std::lock_guard lock(mutex);
            sorted = gaps;
        }
        std::sort(sorted.begin(), sorted.end());
        const double least = sorted.front(), median = sorted[sorted.size() / 2];
        const double p75 = sorted[sorted.size() * 3 / 4], p90 = sorted[sorted.size() * 9 / 10], most = sorted.back();
        std::printf("[ info     ] %-9s wait per frame over %zu frames: least %.1f  median %.1f  75%% %.1f  90%% %.1f  "
                    "most %.1f us\n", label, sorted.size(), least, median, p75, p90, most);
        EXPECT_GE(least, kTimeout) << "a frame that found no generation did not wait for it";
        EXPECT_LE(least, kTimeout + kSlack) << "the render thread waits longer than its timeout at every frame";
    }

    // Nothing was taken or made meanwhile.
    EXPECT_TRUE(view.stepFlag.load());
    EXPECT_EQ(SemCount(read), 0);
    EXPECT_EQ(SemCount(write), 0);
    EXPECT_EQ(ThreadStates("calcThread"), "S");
}
