// Last words: a fatal signal in any thread (the program's, the kits' or a
// library's) leaves one line naming the signal, the thread and, where it
// can be told, the library the fault came from; then the process ends by
// that signal, as it would have without the handler (its status and core
// dump are what debuggers, systemd and crash reporters expect). A crash
// that comes from a lost display is said as the lost display it is.
//
// Everything the handler does is async-signal-safe: system calls (write,
// open, read, prctl, sigaction, raise) and its own formatting on the stack.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <sys/prctl.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "process/process.h"

namespace kits::process {

namespace {

struct Watched {
    int signal;
    const char* name;
};
constexpr Watched kWatched[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGABRT, "SIGABRT"},
                                {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"}, {SIGTRAP, "SIGTRAP"}};
constexpr size_t kWatchedCount = sizeof kWatched / sizeof kWatched[0];

// File-scope: the pre-initialiser installs the handler before any
// initialiser has run, it stays until the process ends, and the signal
// handler reads it.
struct CrashState {
    bool watching = false;
    // What each signal did before: a handler of its own (a sanitizer's) is
    // called after the check for a lost display, with its report as it is.
    struct sigaction previous[kWatchedCount] = {};
    // The handler's own stack, for a main thread that overflowed its stack.
    alignas(16) char alternate_stack[64 * 1024] = {};
};
constinit CrashState g_crash;

// A line built on the stack, cut short rather than overflowing.
struct Line {
    char text[512];
    size_t length = 0;
    void Add(const char* part, size_t n) {
        if (n > sizeof text - 1 - length) n = sizeof text - 1 - length;
        std::memcpy(text + length, part, n);
        length += n;
    }
    void Add(const char* part) { Add(part, std::strlen(part)); }
};

uintptr_t ParseHex(const char*& p, const char* end) {
    uintptr_t value = 0;
    for (; p < end; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') value = value * 16 + uintptr_t(c - '0');
        else if (c >= 'a' && c <= 'f') value = value * 16 + uintptr_t(c - 'a' + 10);
        else break;
    }
    return value;
}

// Whether the line of /proc/self/maps from `line` to `end` ("from-to perms
// offset dev inode   path") maps `address`; if so, its file's name
// (without its folder) in `name`, left empty where it maps no file.
bool MapsAddress(const char* line, const char* end, uintptr_t address, char* name, size_t size) {
    const char* p = line;
    const uintptr_t from = ParseHex(p, end);
    if (p >= end || *p != '-') return false;
    ++p;
    const uintptr_t to = ParseHex(p, end);
    if (address < from || address >= to) return false;
    const char* path = static_cast<const char*>(std::memchr(p, '/', size_t(end - p)));
    if (path != nullptr) {
        const char* base = path;
        for (const char* q = path; q < end; ++q)
            if (*q == '/') base = q + 1;
        const size_t length = std::min(size_t(end - base), size - 1);
        std::memcpy(name, base, length);
        name[length] = '\0';
    }
    return true;
}

// The file name (without its folder) of the mapping that holds `address`,
// read from /proc/self/maps a piece at a time; empty when it is no file's
// (JIT code, the heap) or cannot be told.
void MappingName(uintptr_t address, char* name, size_t size) {
    name[0] = '\0';
    if (address == 0) return;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[4096];
    size_t held = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer + held, sizeof buffer - held);
        if (n <= 0) break;
        held += size_t(n);
        size_t start = 0;
        for (;;) {
            const char* line = buffer + start;
            const char* end = static_cast<const char*>(std::memchr(line, '\n', held - start));
            if (end == nullptr) break;
            start = size_t(end - buffer) + 1;
            if (!MapsAddress(line, end, address, name, size)) continue;
            close(fd);
            return;
        }
        // Keep the unfinished line; a line longer than the buffer is dropped.
        if (start == 0) start = held;
        std::memmove(buffer, buffer + start, held - start);
        held -= start;
    }
    close(fd);
}

uintptr_t FaultingInstruction(void* context) {
#if defined(__x86_64__)
    return context ? uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]) : 0;
#elif defined(__aarch64__)
    return context ? uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.pc) : 0;
#else
    (void)context;
    return 0;
#endif
}

// "<program>: crashed: SIGBUS in thread gl-vo:disk$0, in libgallium.so"
void SayCrashed(const char* signal_name, const siginfo_t* info, void* context) {
    Line line;
    line.Add(program_invocation_short_name);
    line.Add(": crashed: ");
    line.Add(signal_name);
    char thread[17] = {};
    if (prctl(PR_GET_NAME, thread, 0, 0, 0) == 0 && thread[0] != '\0') {
        line.Add(" in thread ");
        line.Add(thread);
    }
    // Only a fault the thread made itself has an instruction to name; a
    // signal sent by kill() or raise() (abort()) comes from the C library.
    const bool own_fault = info != nullptr && info->si_code > 0;
    if (own_fault) {
        char library[256];
        MappingName(FaultingInstruction(context), library, sizeof library);
        if (library[0] != '\0') {
            line.Add(", in ");
            line.Add(library);
        }
    }
    line.Add("\n", 1);
    WriteAll(ErrorOutput(), line.text, line.length);
}

// Ends the process by `signal`, the default way (with a core dump where
// the system keeps them).
void EndBy(int signal) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    raise(signal);
    // Blocked while this handler runs: let it through now.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool HasHandler(const struct sigaction& action) {
    if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction != nullptr;
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

void OnCrash(int signal, siginfo_t* info, void* context) {
    size_t which = 0;
    while (which < kWatchedCount && kWatched[which].signal != signal) ++which;
    if (which == kWatchedCount) return;
    // One thread says the process's last words. Another that is saying
    // them (Fail, the watchdog) ends the process; should it not within a
    // while (it is this very thread, fallen while it spoke), the signal
    // does, without a word.
    if (!ClaimLastWords()) {
        timespec wait = {2, 0};
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
        EndBy(signal);
        return;
    }
    if (!DisplayStillThere()) {
        Line line;
        line.Add(program_invocation_short_name);
        line.Add(": lost the connection to the display\n");
        WriteAll(ErrorOutput(), line.text, line.length);
        _exit(1);
    }
    const struct sigaction& previous = g_crash.previous[which];
    if (HasHandler(previous)) {
        // Someone else's handler (a sanitizer's): its report stays as it is.
        sigaction(signal, &previous, nullptr);
        if (previous.sa_flags & SA_SIGINFO)
            previous.sa_sigaction(signal, info, context);
        else
            previous.sa_handler(signal);
        return;
    }
    SayCrashed(kWatched[which].name, info, context);
    EndBy(signal);
}

}  // namespace

void WatchCrashes() {
    CrashState& crash = g_crash;
    if (crash.watching) return;
    crash.watching = true;
    // A thread that overflowed its stack has none left for the handler:
    // the main thread (where the libraries' start-up runs, fontconfig's
    // parse among it) gets one of its own.
    stack_t stack = {};
    stack.ss_sp = crash.alternate_stack;
    stack.ss_size = sizeof crash.alternate_stack;
    sigaltstack(&stack, nullptr);
    struct sigaction action = {};
    action.sa_sigaction = OnCrash;
    // A second fault in the handler itself ends the process at once, by
    // that signal: they are all blocked while it runs.
    sigemptyset(&action.sa_mask);
    for (const Watched& watched : kWatched) sigaddset(&action.sa_mask, watched.signal);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (size_t i = 0; i < kWatchedCount; ++i) sigaction(kWatched[i].signal, &action, &crash.previous[i]);
}

// The C library names the program only after the pre-initialisers; a line
// said before that takes the name exec gave the process. File-scope, for
// the life of the process: every line names the program by it.
void NameProgram() {
    if (program_invocation_short_name != nullptr && *program_invocation_short_name != '\0') return;
    static char name[17];
    if (prctl(PR_GET_NAME, name, 0, 0, 0) == 0) program_invocation_short_name = name;
}

}  // namespace kits::process
