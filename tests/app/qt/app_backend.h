// What the application tests need of the Qt backend: Qt's offscreen
// platform, so that no display is needed, and a nested event loop of Qt's
// own, as a modal dialog runs.
#pragma once

#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <functional>

namespace app_backend {

// Before the first BApplication: the kits look for an X display only on the
// xcb platform.
inline void Prepare() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Runs a nested Qt event loop from inside a handler, as an alert's does: it
// keeps the events flowing until done() holds and several more rounds have
// gone by. False if the loop did not go round that often.
inline bool RunNestedLoop(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer timer;
    int rounds = 0, after = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++rounds;
        if (done() && ++after >= 5) loop.quit();
    });
    timer.start(10);
    loop.exec();
    return rounds >= 5;
}

}  // namespace app_backend
