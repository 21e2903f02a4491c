// Counts the buffer swaps of the whole process, by standing in for the GL
// window system's swap call and passing each call on to the real one.
#pragma once

#include <cstdint>

// Swaps presented so far, from any thread.
std::uint64_t fps_swap_count();
