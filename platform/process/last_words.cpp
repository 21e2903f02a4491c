// What the process says of its own: the kits' last words, each one line and
// exit status 1, and the libraries' writes to standard error, kept aside
// while the program starts.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "backend/backend.h"
#include "backend/events.h"
#include "process/process.h"

namespace kits::process {

namespace {

// File-scope, constant-initialised: it is there before any application and
// after it (a QuietStart holds the display check's words before the toolkit
// starts, a library's exit() is met by the atexit handler below), and
// signal handlers (the crash line) read the standard error's descriptor,
// whether the last words were said and the display shown on.
struct OutputState {
    // Where the kits' own lines go: standard error, or its saved copy while
    // a QuietStart holds the real one aside.
    std::atomic<int> error_output{STDERR_FILENO};
    std::atomic<bool> spoken{false};
    std::atomic<const DisplayProbes*> display{&kNoDisplay};
    int capture = -1;  // the file standard error is while a QuietStart lives
    int quiet_depth = 0;
    off_t take_from = 0;  // where the innermost QuietStart's text begins
    // What the libraries said during start-up, said once the start is over
    // (ReleaseHeldText), after the program's threads exist: a start that
    // fails after it was kept aside ends with its one line alone.
    std::string held;
    bool held_text_said = false;
};
constinit OutputState g_output;

// Bounded, as every line of the kits (process.h): a standard error that
// takes nothing loses the text, never the program's end or its start.
void Write(int fd, const std::string& text) { WriteAll(fd, text.data(), text.size()); }

}  // namespace

const DisplayProbes kNoDisplay = {
    .kind = DisplayKind::kNone,
    .StillThere = [] { return true; },
    .Probe = [](int) { return Answer::kUnknown; },
};

void ShowOn(const DisplayProbes& display) { g_output.display = &display; }

bool DisplayStillThere() { return g_output.display.load()->StillThere(); }

int ErrorOutput() { return g_output.error_output; }

bool ClaimLastWords() { return !g_output.spoken.exchange(true); }

[[noreturn]] void Fail(const std::string& text) {
    // Several threads may fail at once; the first one speaks and ends the
    // process, the others wait for that.
    if (!ClaimLastWords())
        for (;;) pause();
    // One line: a message that has several keeps its first.
    Write(g_output.error_output,
          std::string(program_invocation_short_name) + ": " + text.substr(0, text.find('\n')) + "\n");
    _exit(1);
}

// The display went away: nothing can be shown any more and the threads may
// be stuck in calls to it. The kits say so and end (events.h).
[[noreturn]] void DisplayLost() { events::DisplayLost(events::Loss::kConnection); }

std::string QuietStart::Captured() {
    std::string text;
    if (g_output.capture < 0) return text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(g_output.capture, buffer, sizeof buffer, offset);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
        offset += n;
    }
    return text;
}

namespace {

// A library that gives up with exit() while a QuietStart holds its words
// aside: a lost display is said as such, anything else in the library's
// own words.
void ExitWhileQuiet() {
    if (g_output.capture < 0 && g_output.held.empty()) return;
    if (!DisplayStillThere()) DisplayLost();
    Write(g_output.error_output, g_output.held + QuietStart::Captured());
}

}  // namespace

QuietStart::QuietStart() : saved_take_from_(g_output.take_from) {
    OutputState& out = g_output;
    if (out.quiet_depth++ > 0) {
        const off_t here = out.capture >= 0 ? lseek(STDERR_FILENO, 0, SEEK_CUR) : 0;
        out.take_from = here > 0 ? here : 0;
        return;
    }
    out.take_from = 0;
    static const bool registered = std::atexit(ExitWhileQuiet) == 0;
    (void)registered;
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int capture = memfd_create("stderr", MFD_CLOEXEC);
    if (saved < 0 || capture < 0 || dup2(capture, STDERR_FILENO) < 0) {
        if (saved >= 0) close(saved);
        if (capture >= 0) close(capture);
        return;
    }
    out.error_output = saved;
    out.capture = capture;
}

QuietStart::~QuietStart() {
    OutputState& out = g_output;
    out.take_from = saved_take_from_;
    if (--out.quiet_depth > 0 || out.capture < 0) return;
    const std::string captured = Captured();
    const int saved = out.error_output;
    dup2(saved, STDERR_FILENO);
    out.error_output = STDERR_FILENO;
    close(saved);
    close(out.capture);
    out.capture = -1;
    if (out.held_text_said) {
        Write(STDERR_FILENO, captured);
        return;
    }
    out.held += captured;
}

std::string QuietStart::Take() {
    std::string text = Captured();
    if (g_output.capture < 0) return text;
    const off_t from = std::min(g_output.take_from, off_t(text.size()));
    text.erase(0, size_t(from));
    if (ftruncate(g_output.capture, from) == 0) lseek(STDERR_FILENO, from, SEEK_SET);
    return text;
}

void ReleaseHeldText() {
    OutputState& out = g_output;
    if (out.held_text_said) return;
    out.held_text_said = true;
    std::string held;
    held.swap(out.held);
    Write(STDERR_FILENO, held);
}

}  // namespace kits::process

namespace kits::backend {

// A start that fails because the display went away meanwhile (the toolkit
// giving up on what it could not read, no GL context on a dead server) is
// said as the lost display it is.
[[noreturn]] void CannotStart(const std::string& reason) {
    if (!process::DisplayStillThere()) process::DisplayLost();
    process::Fail("cannot start: " + reason);
}

[[noreturn]] void CannotGoOn(const std::string& text) { process::Fail(text); }

}  // namespace kits::backend
