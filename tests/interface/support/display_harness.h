// Kit objects on a real display, driven from a GoogleTest program.
//
// The test program's main thread is the application's main thread: one
// TestApp (a BApplication) lives from before the first test until after the
// last. The tests never call Run(); wherever a test waits for something that
// happens asynchronously it pumps the Qt event loop (PumpUntil), so that the
// main thread keeps serving the windows while it waits, and always only up to
// a deadline.
#pragma once

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/Application.h"
#include "interface/Window.h"
#include "kernel/OS.h"
#include "watchdog.h"

// Readable rectangles in test failures.
inline void PrintTo(const BRect& r, std::ostream* os) {
    *os << "BRect(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << "QRect(" << r.x() << ", " << r.y() << " " << r.width() << " x " << r.height() << ")";
}

namespace harness {

using namespace std::chrono_literals;

// How long any single wait may take before the test gives up.
inline constexpr std::chrono::milliseconds kDeadline = 10s;

// One message as its handler saw it.
struct Delivery {
    uint32 what = 0;
    void* source = nullptr;  // the "source" pointer field, if any
    int32 index = -1;        // the "index" field, if any
    thread_id thread = -1;   // the thread that handled it
    bool locked = false;     // whether the handler's looper was locked then
};

// Messages recorded by a handler in its looper's thread, read by the test.
class DeliveryLog {
public:
    void Record(const BMessage* message, bool locked) {
        Delivery d;
        d.what = message->what;
        message->FindPointer("source", &d.source);
        message->FindInt32("index", &d.index);
        d.thread = find_thread(nullptr);
        d.locked = locked;
        std::lock_guard lock(mutex_);
        entries_.push_back(d);
    }
    std::vector<Delivery> Entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    size_t Size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Delivery> entries_;
};

// The application: records the messages that reach its MessageReceived().
class TestApp : public BApplication {
public:
    TestApp() : BApplication("application/x-vnd.Kits-DisplayTest") {}
    void MessageReceived(BMessage* message) override { log.Record(message, IsLocked()); }
    DeliveryLog log;
};

inline TestApp* test_app = nullptr;

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override { test_app = new TestApp; }
    void TearDown() override {
        delete test_app;
        test_app = nullptr;
    }
};

inline ::testing::Environment* const app_environment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Pumps the main loop until done() holds or the limit passes; returns done().
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kDeadline) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(2ms);
    }
}

// Pumps the main loop for a while.
inline void PumpFor(std::chrono::milliseconds span) {
    PumpUntil([] { return false; }, span);
}

// A window whose thread runs the test's code on request (RunIn) and records
// every other message that reaches the window itself.
class TestWindow : public BWindow {
public:
    static constexpr uint32 kRun = FourCC("tRUN");
    struct Job {
        std::function<void()> fn;
        std::atomic<bool> done{false};
    };

    TestWindow(BRect frame, const char* title) : BWindow(frame, title, B_TITLED_WINDOW, 0) {}

    void MessageReceived(BMessage* message) override {
        void* job = nullptr;
        if (message->what == kRun && message->FindPointer("job", &job) == B_OK) {
            static_cast<Job*>(job)->fn();
            static_cast<Job*>(job)->done.store(true);
            return;
        }
        log.Record(message, IsLocked());
    }

    DeliveryLog log;
};

// Asks the window's thread to run fn, with the window locked, and returns at
// once. The caller deletes the job once job->done; nullptr if not posted.
inline TestWindow::Job* PostJob(TestWindow* window, std::function<void()> fn) {
    auto* job = new TestWindow::Job;
    job->fn = std::move(fn);
    BMessage message(TestWindow::kRun);
    message.AddPointer("job", job);
    if (window->PostMessage(&message) == B_OK) return job;
    delete job;
    return nullptr;
}

// Pumps until the job has run and deletes it; false if it had not run by the
// deadline (the job then stays: it may still run).
inline bool FinishJob(TestWindow::Job* job, std::chrono::milliseconds limit = kDeadline) {
    if (job == nullptr || !PumpUntil([job] { return job->done.load(); }, limit)) return false;
    delete job;
    return true;
}

// Runs fn in the window's thread, with the window locked, while the main
// loop keeps running. False if it had not run by the deadline.
inline bool RunIn(TestWindow* window, std::function<void()> fn, std::chrono::milliseconds limit = kDeadline) {
    return FinishJob(PostJob(window, std::move(fn)), limit);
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

// A title no other test's window has.
inline std::string UniqueTitle(const char* prefix) {
    static int serial = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? info->name() : "test";
    for (char& c : name)
        if (c == '/') c = '-';
    return std::string(prefix) + " " + name + " " + std::to_string(++serial);
}

}  // namespace harness
