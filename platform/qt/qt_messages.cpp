// Qt's messages: dropped, but for those that end the program. The kits'
// last words and the text held while the program starts are the process's
// (process/last_words.cpp).
#include <QString>
#include <QtGlobal>

#include <mutex>
#include <string>

#include "backend/backend.h"
#include "process/display.h"
#include "qt/qt_internal.h"
#include "qt/qt_state.h"

namespace kits::backend {

namespace {

// File-scope: Qt calls the handler from whichever thread reports, without
// serialising the calls, before any application and after it. The last
// warning is kept under a lock of its own, as a standard string, so that
// the thread sanitizer sees every access to it.
struct MessagesState {
    std::mutex mutex;
    std::string last_warning;
};
MessagesState g_messages;

void RememberWarning(const QString& message) {
    // Qt's note that it made a runtime folder of its own is no platform's
    // complaint.
    if (message.startsWith(QLatin1String("QStandardPaths: "))) return;
    std::string text = message.toStdString();
    std::lock_guard lock(g_messages.mutex);
    g_messages.last_warning = std::move(text);
}

// A fatal error from Qt (it could not start its platform, say) ends the
// program with one line and status 1, instead of an abort and a core dump.
// The line is the fatal message itself; only when that says no more than
// that no platform could be started does it name the platform's own
// complaint, the last warning before it, or, where that is that it could
// not connect, the server's own reason for refusing. Only Qt's X11
// platform says so, whichever platform it was asked for first.
[[noreturn]] void CannotStartQt(const QString& fatal) {
    std::string reason = fatal.toStdString();
    if (fatal.contains(QLatin1String("no Qt platform plugin could be initialized"))) {
        std::lock_guard lock(g_messages.mutex);
        const std::string& warning = g_messages.last_warning;
        if (!warning.empty()) reason = warning;
        const std::string refused = process::x11::RefusalReason(warning, process::QuietStart::Captured());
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
    if (ChosenDisplay().ReportsLostConnection(message)) process::DisplayLost();
    if (message.startsWith(QLatin1String("QThread::start: Thread creation error")))
        CannotStart(message.toStdString());
    if (type == QtWarningMsg || type == QtCriticalMsg) RememberWarning(message);
    if (type != QtFatalMsg) return;
    CannotStartQt(message);
}

}  // namespace

void InstallMessageHandler() { qInstallMessageHandler(OnQtMessage); }

}  // namespace kits::backend
