// Qt's messages: dropped, but for the two that end the program, each with
// one line of the kits' own and exit status 1.
#include <QString>
#include <QtGlobal>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "qt/qt_internal.h"

namespace kits::backend {

namespace {

// Qt calls the handler from whichever thread reports, without serialising
// the calls: the last warning is kept under a lock of its own, as a standard
// string, so that the thread sanitizer sees every access to it.
std::mutex g_warning_mutex;
std::string g_last_warning;

void RememberWarning(const QString& message) {
    std::string text = message.toStdString();
    std::lock_guard lock(g_warning_mutex);
    g_last_warning = std::move(text);
}

// A fatal error from Qt (it could not start its X11 platform, say) ends the
// program with one line and status 1, as a missing display does, instead of
// an abort and a core dump; the line names the warning that led to it.
[[noreturn]] void CannotStart(const QString& fatal) {
    std::string reason;
    {
        std::lock_guard lock(g_warning_mutex);
        reason = g_last_warning.empty() ? fatal.toStdString() : g_last_warning;
    }
    std::fprintf(stderr, "%s: cannot start: %s\n", program_invocation_short_name, reason.c_str());
    std::fflush(stderr);
    _exit(1);
}

// The kits print nothing of their own, and Qt's chatter is dropped too.
// Qt reports a broken X connection here just before it calls exit(), which
// would run the static destructors under the program's running threads:
// end at once instead.
void OnQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (x11::ReportsLostConnection(message)) DisplayLost();
    if (type == QtWarningMsg || type == QtCriticalMsg) RememberWarning(message);
    if (type == QtFatalMsg) CannotStart(message);
}

}  // namespace

void InstallMessageHandler() { qInstallMessageHandler(OnQtMessage); }

// The display went away: nothing can be shown any more and the threads may
// be stuck in calls to it. End at once, quietly but for one line.
[[noreturn]] void DisplayLost() {
    // Several threads may notice at once; the first one speaks and ends
    // the process, the others wait for that.
    static std::atomic<bool> noticed{false};
    if (noticed.exchange(true))
        for (;;) pause();
    std::fprintf(stderr, "%s: lost the connection to the display\n", program_invocation_short_name);
    std::fflush(stderr);
    _exit(1);
}

}  // namespace kits::backend
