// The cube grid as its drawing rules give it, worked out here on its own,
// step by step, so that the tests compare the view's GL stream with an
// independent derivation and not with a copy of the view's code.
//
// The rules:
// - The wave's phase t is one float for the whole program, starting at 0.
//   After every cube t becomes t + 0.01: t widened to double, the double
//   constant 0.01 added, and the sum rounded to float at once.
// - Cubes go i = 0..19 (outermost), j = 0..9, k = 0..4 (innermost).
//   For each: w = cos(i / 5.0 - t) in double; the cube's corner is
//   (i, j, z) with z = k + (j / 10.0) * 2w in double, rounded to float.
// - A corner (a, b, c) of floats stands at X = a + a * 0.2 (the product and
//   the sum in double, rounded to float), Y and Z alike; the eight vertices
//   are X or X + 1, Y or Y + 1, Z or Z + 1 in the cube's vertex order.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace reference {

inline constexpr int kCubesPerFrame = 20 * 10 * 5;

// One step of the phase.
inline float NextPhase(float t) {
    const double widened = t;
    const double sum = widened + 0.01;
    return static_cast<float>(sum);
}

// The phase after `cubes` cubes since the program started: a walk of its
// own, remembered between calls (the tests ask for growing counts).
inline float PhaseAfter(int64_t cubes) {
    static int64_t walked = 0;
    static float t = 0.0f;
    if (cubes < walked) walked = 0, t = 0.0f;
    for (; walked < cubes; ++walked) t = NextPhase(t);
    return t;
}

// Where a grid coordinate lands on the 1.2 pitch.
inline float Pitch(float a) {
    const double product = static_cast<double>(a) * 0.2;
    const double sum = static_cast<double>(a) + product;
    return static_cast<float>(sum);
}

// The lifted corner's third coordinate for cube (i, j, k) at phase t.
inline float Lift(int i, int j, int k, float t) {
    const double w = std::cos(static_cast<double>(i) / 5.0 - static_cast<double>(t));
    const double amplitude = static_cast<double>(j) / 10.0;
    const double z = static_cast<double>(k) + amplitude * (2.0 * w);
    return static_cast<float>(z);
}

// The 8 vertices (x, y, z each) of cube (i, j, k) drawn at phase t.
inline std::array<float, 24> CubeVertices(int i, int j, int k, float t) {
    const float x0 = Pitch(static_cast<float>(i)), y0 = Pitch(static_cast<float>(j)), z0 = Pitch(Lift(i, j, k, t));
    const float x1 = x0 + 1.0f, y1 = y0 + 1.0f, z1 = z0 + 1.0f;
    // Around each face x goes low, low, high, high and y low, high, high,
    // low; vertices 0-3 are on the low Z face, 4-7 on the high one.
    return {x0, y0, z0, x0, y1, z0, x1, y1, z0, x1, y0, z0,
            x0, y0, z1, x0, y1, z1, x1, y1, z1, x1, y0, z1};
}

}  // namespace reference
