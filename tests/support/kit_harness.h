// Kit objects driven from a GoogleTest program, on either backend: the part
// of the harness that does not depend on what shows the windows.
//
// The test program's main thread is the application's main thread: one
// TestApp (a BApplication) lives from before the first test until after the
// last. The tests never call Run(); wherever a test waits for something that
// happens asynchronously it pumps the backend's main loop (PumpUntil), so
// that the main thread keeps serving the windows while it waits, and always
// only up to a deadline.
//
// A backend's harness (display_harness.h on a display, null_harness.h
// without one) includes this and defines PumpUntil(); a test includes the
// backend's harness.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "app/Application.h"
#include "interface/Window.h"
#include "kernel/OS.h"
#include "watchdog.h"

// Readable rectangles in test failures.
inline void PrintTo(const BRect& r, std::ostream* os) {
    *os << "BRect(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace harness {

using namespace std::chrono_literals;

// How long any single wait may take before the test gives up.
inline constexpr std::chrono::milliseconds kDeadline = 10s;

// Pumps the backend's main loop until done() holds or the limit passes;
// returns done(). Defined by the backend's harness.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kDeadline);

// Pumps the main loop for a while.
inline void PumpFor(std::chrono::milliseconds span) {
    PumpUntil([] { return false; }, span);
}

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
    TestApp() : BApplication("application/x-vnd.Kits-KitTest") {}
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

// A title no other test's window has.
inline std::string UniqueTitle(const char* prefix) {
    static int serial = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? info->name() : "test";
    for (char& c : name)
        if (c == '/') c = '-';
    return std::string(prefix) + " " + name + " " + std::to_string(++serial);
}

namespace user {

// A window as the backend shows it; `found` false if no window has the title.
struct WindowState {
    bool found = false;
    bool shown = false;
    int width = 0;  // in pixels
    int height = 0;
    const void* peer = nullptr;  // the toolkit's window, where it has one: the same one, or another
    bool operator==(const WindowState&) const = default;
};
inline void PrintTo(const WindowState& w, std::ostream* os) {
    *os << (w.found ? "" : "no ") << "window " << (w.shown ? "shown " : "hidden ") << w.width << " x " << w.height;
}

// One item of a window's menus as it is shown; `found` false if the path
// leads to none. `shortcuts` has each way the backend writes the shortcut
// (Qt: as shown to the user, and portably; the display-free backend: its
// one way); "" for none.
struct MenuItem {
    bool found = false;
    bool checkable = false;
    bool marked = false;
    bool enabled = false;
    std::vector<std::string> shortcuts;
};

}  // namespace user
}  // namespace harness
