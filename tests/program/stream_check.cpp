// stream_check FILE — compares the cubes the GL tap (tests/support/gl_tap) kept from a fresh run
// of the built program with the wave's arithmetic worked out again
// (wave_reference.h), bit for bit. Exit status 0 when every coordinate is
// equal; otherwise the first difference is printed and the status is 1.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "wave_reference.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty() || bytes.size() % (24 * sizeof(float)) != 0) {
        std::fprintf(stderr, "stream_check: %s holds %zu bytes, not whole cubes\n", argv[1], bytes.size());
        return 1;
    }
    const size_t cubes = bytes.size() / (24 * sizeof(float));
    std::vector<float> got(cubes * 24);
    std::memcpy(got.data(), bytes.data(), bytes.size());
    for (size_t c = 0; c < cubes; ++c) {
        const int n = int(c % reference::kCubesPerFrame);
        const int i = n / 50, j = (n / 5) % 10, k = n % 5;
        const float t = reference::PhaseAfter(int64_t(c));
        const auto expected = reference::CubeVertices(i, j, k, t);
        for (int v = 0; v < 24; ++v) {
            if (got[c * 24 + size_t(v)] != expected[size_t(v)]) {
                std::printf("cube %zu of the run (frame %zu, cube (%d,%d,%d)) at phase %.9g: vertex %d coordinate %d "
                            "is %.9g, expected %.9g\n",
                            c, c / reference::kCubesPerFrame, i, j, k, double(t), v / 3, v % 3,
                            double(got[c * 24 + size_t(v)]), double(expected[size_t(v)]));
                return 1;
            }
        }
    }
    std::printf("%zu cubes (%zu frames) equal to the derivation, bit for bit\n", cubes,
                cubes / reference::kCubesPerFrame);
    return 0;
}
