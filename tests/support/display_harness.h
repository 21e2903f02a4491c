// Kit objects on a real display, driven from a GoogleTest program: the
// common harness (kit_harness.h) pumping Qt's event loop, and what a test
// finds on screen through Qt.
#pragma once

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <sys/wait.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <thread>

#include "kit_harness.h"

// Readable rectangles in test failures.
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << "QRect(" << r.x() << ", " << r.y() << " " << r.width() << " x " << r.height() << ")";
}

namespace harness {

// Pumps Qt's event loop until done() holds or the limit passes.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(2ms);
    }
}

// The Qt top-level window with this title, or nullptr.
inline QWidget* TopLevel(const std::string& title) {
    const QString wanted = QString::fromStdString(title);
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMenu*>(widget) == nullptr && widget->windowTitle() == wanted) return widget;
    return nullptr;
}

// Pumps until the window with this title is on screen; nullptr if it is not.
inline QWidget* ShownTopLevel(const std::string& title) {
    QWidget* found = nullptr;
    PumpUntil([&] {
        found = TopLevel(title);
        return found != nullptr && found->isVisible();
    });
    return found != nullptr && found->isVisible() ? found : nullptr;
}

// The action reached from the window's menu bar through these labels
// ({"File", "About"}), or nullptr.
inline QAction* FindAction(QWidget* top, const std::vector<QString>& path) {
    QMenuBar* bar = top != nullptr ? top->findChild<QMenuBar*>() : nullptr;
    if (bar == nullptr || path.empty()) return nullptr;
    QList<QAction*> actions = bar->actions();
    for (size_t level = 0; level < path.size(); ++level) {
        QAction* match = nullptr;
        for (QAction* action : actions)
            if (action->text() == path[level]) match = action;
        if (match == nullptr) return nullptr;
        if (level + 1 == path.size()) return match;
        if (match->menu() == nullptr) return nullptr;
        actions = match->menu()->actions();
    }
    return nullptr;
}

// Ends a window from the main thread (its thread quits and deletes the
// window) and pumps until its Qt window is gone.
inline bool CloseWindow(BWindow* window) {
    const std::string title = window->Title();
    window->Lock();
    window->Quit();
    return PumpUntil([&] { return TopLevel(title) == nullptr; });
}

// Resizes the window to width × height (as ResizeTo() counts) and pumps
// until the Qt window and the kit's Bounds() (read in the window's thread)
// both have that size and keep it a moment. A window manager still busy with
// an earlier request may answer with an old size, so the request is repeated
// until the size holds. False if it never did.
inline bool ResizeAndSettle(TestWindow* window, QWidget* top, float width, float height) {
    const QSize pixels(int(width) + 1, int(height) + 1);
    auto settled = [&] {
        BRect bounds;
        return RunIn(window, [&] { bounds = window->Bounds(); }) && bounds == BRect(0, 0, width, height) &&
               top->size() == pixels;
    };
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < end) {
        window->ResizeTo(width, height);
        if (PumpUntil(settled, 2s)) {
            PumpFor(100ms);
            if (settled()) return true;
        }
    }
    return false;
}

// Runs a shell command in a helper thread while the main loop keeps running.
// Its exit status, or -1 if it did not end by the deadline.
inline int RunCommand(const std::string& command, std::chrono::milliseconds limit = kDeadline) {
    auto status = std::make_shared<std::atomic<int>>(INT_MIN);
    std::thread runner([command, status] {
        const int raw = std::system(command.c_str());
        status->store(raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1);
    });
    if (!PumpUntil([&] { return status->load() != INT_MIN; }, limit)) {
        runner.detach();
        return -1;
    }
    runner.join();
    return status->load();
}

}  // namespace harness
