#include "app/Allocator.h"

#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

namespace kits {

// With software GL (Mesa's llvmpipe) the thread that draws allocates the
// renderer's scene data in blocks of 64 KiB, up to 75 MB of them at once,
// and frees them as the rasteriser finishes with them. That is more than
// one of the allocator's per-thread heaps (64 MiB), so the thread's arena
// spans two of them. At the end of each frame glibc gives back what lies
// free at the top of a heap beyond its pad (madvise(MADV_DONTNEED)) and
// unmaps a heap that has become empty, and the next frame faults every page
// in again (what that cost, and what the pad costs: docs/performance.md).
// Whether a run falls into that depends on thresholds that glibc moves as it
// goes (the first large blocks freed raise them), so it came and went from
// one start to the next.
//
// A 64 MiB top pad makes the allocator keep that much free at the top of each
// heap and keep an emptied heap mapped: the frame's blocks stay resident and
// are reused. It costs no memory beyond what the drawing thread touches every
// frame anyway; pages of the pad that were never touched take no memory.
// Setting it also fixes the thresholds, so every run behaves the same.
//
// A user who tunes the allocator through GLIBC_TUNABLES keeps his settings.
// Under a data size limit the allocator keeps its own: every thread's arena
// (the renderer has one for each of its threads) would hold its whole
// 64 MiB heap writable, counted against the limit, and the program needs
// 2.6 GB of it instead of 400 MiB on 15 cores.
void ConfigureAllocator() {
    static constexpr int kTopPad = 64 << 20;
    if (const char* tunables = std::getenv("GLIBC_TUNABLES"); tunables && std::strstr(tunables, "glibc.malloc."))
        return;
    struct rlimit data;
    if (getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY) return;
    mallopt(M_TOP_PAD, kTopPad);
}

}  // namespace kits
