// Kit objects on the backend without a display, driven from a GoogleTest
// program: the same shape as the display harness, with the backend's own
// controls (null/null_backend.h) where a user would act on screen.
//
// One TestApp (a BApplication) lives from before the first test until after
// the last; its main thread is the test's. The tests never call Run(): a
// test that waits for something pumps the backend's main loop (PumpUntil),
// always only up to a deadline.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/Application.h"
#include "interface/Window.h"
#include "kernel/OS.h"
#include "null/null_backend.h"
#include "watchdog.h"

namespace harness {

using namespace std::chrono_literals;
namespace null = kits::null;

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

class TestApp : public BApplication {
public:
    TestApp() : BApplication("application/x-vnd.Kits-NullTest") {}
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
    return null::RunUntil(done, limit);
}

inline void PumpFor(std::chrono::milliseconds span) {
    null::RunUntil([] { return false; }, span);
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

// Ends a window from the main thread and pumps until the backend has
// destroyed it.
inline bool CloseWindow(BWindow* window) {
    const std::string title = window->Title();
    window->Lock();
    window->Quit();
    return PumpUntil([&] { return !null::Window(title).found; });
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
