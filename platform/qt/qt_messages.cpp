// What the program says: Qt's messages are dropped, but for those that end
// the program; the kits' last words, each one line and exit status 1; and
// the libraries' own writes to standard error, kept aside while the program
// starts.
#include <QString>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <mutex>
#include <string>

#include "backend/backend.h"
#include "backend/events.h"
#include "backend/process.h"
#include "qt/qt_internal.h"
#include "qt/qt_state.h"

namespace kits::backend {

namespace {

// What this file keeps stays here, apart from the backend's state
// (qt_state.h): it is there before any application and after it (a
// QuietStart holds the display check's words before Qt starts, a library's
// exit() is met by the atexit handler below), Qt's message handler uses it
// from any thread, and signal handlers (the crash handler's last words)
// read the standard error's descriptor and whether the last words were
// said.

// Where the kits' own lines go: standard error, or its saved copy while a
// QuietStart holds the real one aside.
std::atomic<int> g_stderr{STDERR_FILENO};
int g_capture = -1;  // the file standard error is while a QuietStart lives
int g_quiet_depth = 0;
off_t g_take_from = 0;  // where the innermost QuietStart's text begins
// What the libraries said during start-up, said once the start is over
// (ReleaseHeldText), after the program's threads exist: a start that
// fails after it was kept aside ends with its one line alone.
std::string g_held;
bool g_start_over = false;

// Bounded, as every line of the kits (process.h): a standard error that
// takes nothing loses the text, never the program's end or its start.
void WriteAll(int fd, const std::string& text) { backend::WriteAll(fd, text.data(), text.size()); }

std::string Captured() {
    std::string text;
    if (g_capture < 0) return text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(g_capture, buffer, sizeof buffer, offset);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
        offset += n;
    }
    return text;
}

// Qt calls the handler from whichever thread reports, without serialising
// the calls: the last warning is kept under a lock of its own, as a standard
// string, so that the thread sanitizer sees every access to it.
std::mutex g_warning_mutex;
std::string g_last_warning;

void RememberWarning(const QString& message) {
    // Qt's note that it made a runtime folder of its own is no platform's
    // complaint.
    if (message.startsWith(QLatin1String("QStandardPaths: "))) return;
    std::string text = message.toStdString();
    std::lock_guard lock(g_warning_mutex);
    g_last_warning = std::move(text);
}

// A fatal error from Qt (it could not start its platform, say) ends the
// program with one line and status 1, instead of an abort and a core dump.
// The line is the fatal message itself; only when that says no more than
// that no platform could be started does it name the platform's own
// complaint, the last warning before it, or, where that is that it could
// not connect, the server's own reason for refusing.
[[noreturn]] void CannotStartQt(const QString& fatal) {
    std::string reason = fatal.toStdString();
    if (fatal.contains(QLatin1String("no Qt platform plugin could be initialized"))) {
        std::lock_guard lock(g_warning_mutex);
        if (!g_last_warning.empty()) reason = g_last_warning;
        const std::string refused = x11::RefusalReason(QString::fromStdString(g_last_warning), Captured());
        if (!refused.empty()) reason = refused;
    }
    CannotStart(reason);
}

// The kits print nothing of their own, and Qt's chatter is dropped too.
// Qt reports a broken X or Wayland connection here just before it calls
// exit(), which would run the static destructors under the program's
// running threads: end at once instead. A thread Qt could not start (no room for its stack)
// would leave the program waiting for it for ever: that ends it too.
void OnQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (ChosenDisplay().ReportsLostConnection(message)) DisplayLost();
    if (message.startsWith(QLatin1String("QThread::start: Thread creation error")))
        CannotStart(message.toStdString());
    if (type == QtWarningMsg || type == QtCriticalMsg) RememberWarning(message);
    if (type != QtFatalMsg) return;
    CannotStartQt(message);
}

}  // namespace

void InstallMessageHandler() { qInstallMessageHandler(OnQtMessage); }

int ErrorOutput() { return g_stderr; }

namespace {
std::atomic<bool> g_spoken{false};
}  // namespace

bool ClaimLastWords() { return !g_spoken.exchange(true); }

[[noreturn]] void Fail(const std::string& text) {
    // Several threads may fail at once; the first one speaks and ends the
    // process, the others wait for that.
    if (!ClaimLastWords())
        for (;;) pause();
    // One line: a message that has several keeps its first.
    WriteAll(g_stderr, std::string(program_invocation_short_name) + ": " + text.substr(0, text.find('\n')) + "\n");
    _exit(1);
}

bool DisplayStillThere() { return ChosenDisplay().StillThere(); }

// A start that fails because the display went away meanwhile (Qt giving up
// on what it could not read, no GL context on a dead server) is said as the
// lost display it is.
[[noreturn]] void CannotStart(const std::string& reason) {
    if (!DisplayStillThere()) DisplayLost();
    Fail("cannot start: " + reason);
}

[[noreturn]] void CannotGoOn(const std::string& text) { Fail(text); }

// The display went away: nothing can be shown any more and the threads may
// be stuck in calls to it. The kits say so and end (events.h).
[[noreturn]] void DisplayLost() { events::DisplayLost(events::Loss::kConnection); }

namespace {

// A library that gives up with exit() while a QuietStart holds its words
// aside: a lost display is said as such, anything else in the library's
// own words.
void ExitWhileQuiet() {
    if (g_capture < 0 && g_held.empty()) return;
    if (!DisplayStillThere()) DisplayLost();
    WriteAll(g_stderr, g_held + Captured());
}

}  // namespace

QuietStart::QuietStart() : saved_take_from_(g_take_from) {
    if (g_quiet_depth++ > 0) {
        const off_t here = g_capture >= 0 ? lseek(STDERR_FILENO, 0, SEEK_CUR) : 0;
        g_take_from = here > 0 ? here : 0;
        return;
    }
    g_take_from = 0;
    static const bool registered = std::atexit(ExitWhileQuiet) == 0;
    (void)registered;
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int capture = memfd_create("stderr", MFD_CLOEXEC);
    if (saved < 0 || capture < 0 || dup2(capture, STDERR_FILENO) < 0) {
        if (saved >= 0) close(saved);
        if (capture >= 0) close(capture);
        return;
    }
    g_stderr = saved;
    g_capture = capture;
}

QuietStart::~QuietStart() {
    g_take_from = saved_take_from_;
    if (--g_quiet_depth > 0 || g_capture < 0) return;
    const std::string captured = Captured();
    const int saved = g_stderr;
    dup2(saved, STDERR_FILENO);
    g_stderr = STDERR_FILENO;
    close(saved);
    close(g_capture);
    g_capture = -1;
    if (g_start_over) {
        WriteAll(STDERR_FILENO, captured);
        return;
    }
    g_held += captured;
}

std::string QuietStart::Take() {
    std::string text = Captured();
    if (g_capture < 0) return text;
    const off_t from = std::min(g_take_from, off_t(text.size()));
    text.erase(0, size_t(from));
    if (ftruncate(g_capture, from) == 0) lseek(STDERR_FILENO, from, SEEK_SET);
    return text;
}

void ReleaseHeldText() {
    if (g_start_over) return;
    g_start_over = true;
    std::string held;
    held.swap(g_held);
    WriteAll(STDERR_FILENO, held);
}

}  // namespace kits::backend
