// The checks of a start that belong to no display: enough file descriptors
// free, stack and data limits the start fits in, a shader cache that can be
// written.
#include <dirent.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/backend.h"
#include "process/process.h"

namespace kits::process {

using backend::CannotStart;

namespace {

// The descriptors below the limit that are in use now (inherited ones
// included); without one free to list them, all of them.
rlim_t DescriptorsInUse(rlim_t below) {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return below;
    const int own = dirfd(folder);
    rlim_t used = 0;
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const unsigned long fd = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || int(fd) == own) continue;
        if (fd < below) ++used;
    }
    closedir(folder);
    return used;
}

std::string Mebibytes(rlim_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

void RequireDescriptors() {
    // What counts is what is free: a parent may have left the process most
    // of its limit already used. A start on Xvfb with Mesa's software
    // renderer opens 12 at most beside the standard streams and starts
    // with as few as 7 free; the margin is for drivers and platforms that
    // open more (a GPU's device nodes, Wayland's buffers).
    constexpr rlim_t kNeeded = 32;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    const rlim_t used = DescriptorsInUse(limit.rlim_cur);
    const rlim_t spare = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
    if (spare >= kNeeded) return;
    // Raised where the hard limit allows, to at least 64 in all.
    const rlim_t wanted = std::max<rlim_t>(used + kNeeded, 64);
    const rlim_t allowed = limit.rlim_cur;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= used + kNeeded) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return;
    }
    CannotStart("too few file descriptors free (" + std::to_string(spare) + " of " + std::to_string(allowed) +
                " allowed, at least " + std::to_string(kNeeded) + " needed)");
}

void RequireStack() {
    // The main thread's libraries need some 100 KiB of stack at start
    // (fontconfig's parse of its configuration overflows 96 KiB and starts
    // with 104); threads get the same limit as their stack size. Half a
    // MiB leaves room for what the drawing needs and for other libraries.
    constexpr rlim_t kNeeded = 512 << 10;
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kNeeded) return;
    CannotStart("the stack size limit (" + std::to_string(limit.rlim_cur >> 10) + " KiB) is below the " +
                std::to_string(kNeeded >> 10) + " KiB needed");
}

namespace {

// The cores the process may run on (its affinity, as taskset or a cgroup's
// cpuset set it), which is what Mesa sizes its threads by; the machine's
// online cores where the affinity cannot be read.
long UsableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return sysconf(_SC_NPROCESSORS_ONLN);
}

}  // namespace

void RequireData() {
    struct rlimit data, stack;
    if (getrlimit(RLIMIT_DATA, &data) != 0 || data.rlim_cur == RLIM_INFINITY) return;
    // Every thread's stack counts against the limit, at the stack size
    // limit each (8 MiB by default); Mesa's software renderer starts two
    // threads a core the process may run on (up to 32 cores), and the
    // program and the toolkit some eight. Beside the stacks the start takes
    // some 150 MiB (the libraries' data, the heap, the renderer's buffers):
    // on 15 cores, with 37 threads, 441 MiB in all, and it starts with a
    // limit of 400 MiB and no less.
    constexpr rlim_t kBase = 192 << 20;
    constexpr rlim_t kDefaultStack = 8 << 20;
    const rlim_t stack_size = getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY
                                  ? std::max<rlim_t>(stack.rlim_cur, 16 << 10)
                                  : kDefaultStack;
    long cores = UsableCores();
    if (const char* threads = std::getenv("LP_NUM_THREADS"); threads != nullptr && *threads != '\0')
        cores = std::strtol(threads, nullptr, 10);
    cores = std::clamp(cores, 0L, 32L);
    const rlim_t needed = kBase + rlim_t(8 + 2 * cores) * stack_size;
    if (data.rlim_cur >= needed) return;
    CannotStart("the data size limit (" + Mebibytes(data.rlim_cur) + ") is below the " + Mebibytes(needed) +
                " needed");
}

namespace {

// Where Mesa keeps its shader cache: MESA_SHADER_CACHE_DIR, else in
// XDG_CACHE_HOME, else in the password file's home (not HOME).
std::string ShaderCacheFolder() {
    if (const char* dir = std::getenv("MESA_SHADER_CACHE_DIR"); dir != nullptr && *dir != '\0') return dir;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache != '\0')
        return std::string(cache) + "/mesa_shader_cache";
    const passwd* user = getpwuid(getuid());
    if (user == nullptr || user->pw_dir == nullptr) return {};
    return std::string(user->pw_dir) + "/.cache/mesa_shader_cache";
}

// Whether the cache's folder is, or can be made, writable with room to
// spare: its nearest folder that exists is writable and its file system
// neither read-only nor nearly full. (Mesa maps its index file, some
// 1.3 MB, and would crash by SIGBUS touching it on a full file system.)
bool ShaderCacheWritable(std::string folder) {
    constexpr unsigned long long kRoom = 16ull << 20;
    while (!folder.empty()) {
        struct stat info;
        if (stat(folder.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode) || access(folder.c_str(), W_OK | X_OK) != 0) return false;
            struct statvfs fs;
            if (statvfs(folder.c_str(), &fs) != 0) return true;
            return !(fs.f_flag & ST_RDONLY) && (unsigned long long)fs.f_bavail * fs.f_frsize >= kRoom;
        }
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return false;
        folder.erase(slash);
    }
    return false;
}

}  // namespace

void AvoidUnwritableShaderCache() {
    // The user's own choice wins.
    for (const char* name : {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"})
        if (std::getenv(name) != nullptr) return;
    const std::string folder = ShaderCacheFolder();
    if (!folder.empty() && ShaderCacheWritable(folder)) return;
    // Without a cache Mesa compiles every shader afresh: a slower start,
    // instead of a crash or a complaint on standard error.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
}

}  // namespace kits::process
