// BApplication on the backend without a display, with windows: Run() until
// the application has quit, with every window asked in its own thread and a
// refusal keeping them all. (What holds on both backends is in
// application_test.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/AppDefs.h"
#include "app/Application.h"
#include "interface/Window.h"
#include "null/null_backend.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32 kData = FourCC("DATA");

class TestApp : public BApplication {
public:
    TestApp() : BApplication("application/x-vnd.Kits-NullAppTest") {}
    void ReadyToRun() override {
        events.push_back("ready");
        if (on_ready) on_ready();
    }
    bool QuitRequested() override {
        events.push_back("quit");
        return true;
    }
    void MessageReceived(BMessage* message) override {
        int32 seq = -1;
        message->FindInt32("seq", &seq);
        events.push_back("data" + std::to_string(seq));
    }
    std::function<void()> on_ready;
    std::vector<std::string> events;  // main thread only
};

// Says no to the first quit request, yes to the next.
class StubbornWindow : public BWindow {
public:
    StubbornWindow(const char* title, std::atomic<int>* asked, std::atomic<bool>* gone)
        : BWindow(BRect(10, 10, 109, 109), title, B_TITLED_WINDOW, 0), asked_(asked), gone_(gone) {}
    ~StubbornWindow() override { *gone_ = true; }
    bool QuitRequested() override { return asked_->fetch_add(1) > 0; }
    // A message after the refusal: by then the window has told the
    // application that it refused.
    void MessageReceived(BMessage*) override { probed = true; }
    std::atomic<bool> probed{false};

private:
    std::atomic<int>* asked_;
    std::atomic<bool>* gone_;
};

TEST(NullApplication, RunReturnsOnceEveryWindowHasClosedInItsThread) {
    Watchdog watchdog;
    TestApp app;
    std::atomic<int> askedA{0}, askedB{0};
    std::atomic<bool> goneA{false}, goneB{false};
    auto* a = new StubbornWindow("a", &askedA, &goneA);
    auto* b = new StubbornWindow("b", &askedB, &goneB);
    askedB = 1;  // b says yes at once
    a->Show();
    b->Show();
    // The first request: b closes, a refuses and stays; the second, once
    // that is so, closes a. Posted from another thread while the loop runs.
    std::atomic<int32> windowsBetween{-1};
    std::thread asker;
    app.on_ready = [&] {
        asker = std::thread([&] {
            app.PostMessage(B_QUIT_REQUESTED);
            const auto end = std::chrono::steady_clock::now() + 10s;
            while (!(askedA == 1 && goneB) && std::chrono::steady_clock::now() < end) snooze(1000);
            a->PostMessage(kData);
            while (!a->probed && std::chrono::steady_clock::now() < end) snooze(1000);
            windowsBetween = app.CountWindows();
            app.PostMessage(B_QUIT_REQUESTED);
        });
    };
    app.Run();
    asker.join();
    EXPECT_EQ(windowsBetween, 1) << "a refusal kept the other window";
    EXPECT_EQ(app.events, (std::vector<std::string>{"ready", "quit", "quit"}));
    EXPECT_TRUE(goneA);
    EXPECT_TRUE(goneB);
    EXPECT_EQ(askedA, 2);
    EXPECT_EQ(app.CountWindows(), 0);
    EXPECT_FALSE(kits::null::Window("a").found);
}

}  // namespace
