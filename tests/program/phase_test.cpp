// The wave's phase over the program's whole life, with the GL entry points
// recorded (gl_recorder.h): a fresh program's first frames bit for bit, and
// the frames around the point where the phase, a float, reaches 2^18 and
// adding 0.01 no longer changes it. From there on the wave stands still
// while the grid keeps turning.
//
// This program draws nothing before its first test, so its first frame is
// the program's frame 0; the phase belongs to the whole program.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gl_recorder.h"
#include "voView.h"
#include "wave_reference.h"

using rec::Call;
using rec::Op;
using reference::kCubesPerFrame;

namespace {

const BRect kFrame(0, 20, 410, 410);
constexpr float kTwoToThe18 = 262144.0f;

// The vertices of each filled cube in the calls, in drawing order.
std::vector<std::array<float, 24>> FilledCubes(const std::vector<Call>& calls) {
    std::vector<std::array<float, 24>> cubes;
    for (const Call& c : calls)
        if (c.op == Op::DrawElements && c.e[0] == GL_QUADS && c.has_vertices) cubes.push_back(c.vertices);
    return cubes;
}

// Frame `frame` of the program, drawn at the phase walked to its start.
::testing::AssertionResult FrameIsAsDerived(const std::vector<std::array<float, 24>>& cubes, int64_t frame) {
    if (cubes.size() != size_t(kCubesPerFrame))
        return ::testing::AssertionFailure() << cubes.size() << " cubes in frame " << frame;
    for (int n = 0; n < kCubesPerFrame; ++n) {
        const int i = n / 50, j = (n / 5) % 10, k = n % 5;
        const float t = reference::PhaseAfter(frame * kCubesPerFrame + n);
        const std::array<float, 24> expected = reference::CubeVertices(i, j, k, t);
        for (int v = 0; v < 24; ++v) {
            if (cubes[size_t(n)][size_t(v)] != expected[size_t(v)]) {
                std::ostringstream out;
                out.precision(10);
                out << "frame " << frame << ", cube " << n << " (" << i << "," << j << "," << k << ") at phase "
                    << t << ": vertex " << v / 3 << " coordinate " << v % 3 << " is " << cubes[size_t(n)][size_t(v)]
                    << ", expected " << expected[size_t(v)];
                return ::testing::AssertionFailure() << out.str();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::array<float, 24>> CaptureDrawFrame(voView& view) {
    rec::StartCapture(std::this_thread::get_id());
    view.DrawFrame();
    return FilledCubes(rec::StopCapture());
}

}  // namespace

TEST(WavePhase, FirstFramesOfTheProgramBitForBit) {
    ASSERT_EQ(rec::QuadDraws(), 0) << "something drew before the first frame";
    voView view(kFrame);
    for (int64_t frame = 0; frame < 3; ++frame) ASSERT_TRUE(FrameIsAsDerived(CaptureDrawFrame(view), frame));
}

TEST(WavePhase, StandsStillFromTwoToThe18WhileTheGridTurns) {
    // Where the derived phase stops: the cube after which it is 2^18, and
    // the reason (half a unit in the last place there is 2^-6, above 0.01).
    int64_t cubes = 0;
    float t = 0.0f;
    while (t < kTwoToThe18) t = reference::NextPhase(t), ++cubes;
    ASSERT_EQ(t, kTwoToThe18);
    ASSERT_EQ(reference::NextPhase(t), t);
    const int64_t reaching = cubes / kCubesPerFrame;  // the frame in which it gets there
    ASSERT_GT(cubes % kCubesPerFrame, 0) << "the phase reaches 2^18 between two frames";

    voView view(kFrame);
    const int64_t done = rec::QuadDraws();
    ASSERT_EQ(done % kCubesPerFrame, 0);
    for (int64_t frame = done / kCubesPerFrame; frame < reaching - 1; ++frame) view.DrawFrame();
    ASSERT_EQ(rec::QuadDraws(), (reaching - 1) * kCubesPerFrame);

    // The frame before, and the one in which the phase gets to 2^18.
    for (int64_t frame = reaching - 1; frame <= reaching; ++frame)
        ASSERT_TRUE(FrameIsAsDerived(CaptureDrawFrame(view), frame));

    // From then on every frame is drawn at 2^18: the same vertices each
    // time, while SpinCalc() keeps turning the grid two degrees a frame.
    const int xBefore = view.xAngle, yBefore = view.yAngle;
    std::vector<std::array<float, 24>> previous;
    for (int n = 1; n <= 3; ++n) {
        view.SpinCalc();
        rec::StartCapture(std::this_thread::get_id());
        view.Display();
        const std::vector<Call> calls = rec::StopCapture();
        const std::vector<std::array<float, 24>> now = FilledCubes(calls);
        ASSERT_EQ(now.size(), size_t(kCubesPerFrame));
        for (int c = 0; c < kCubesPerFrame; ++c) {
            const int i = c / 50, j = (c / 5) % 10, k = c % 5;
            ASSERT_EQ(now[size_t(c)], reference::CubeVertices(i, j, k, kTwoToThe18)) << "cube " << c;
        }
        if (!previous.empty()) {
            EXPECT_EQ(now, previous);
        }
        previous = now;
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[2].op, Op::Rotate);
        EXPECT_EQ(calls[2].f[0], double((xBefore + 2 * n) % 360));
        EXPECT_EQ(calls[3].f[0], double((yBefore + 2 * n) % 360));
    }
}
