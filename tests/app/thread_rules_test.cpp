// The backend's main-thread-only calls refuse any other thread: the process
// ends with one line naming the call, before the call touches anything.
// The calls any thread may make into the main thread do not wait for a main
// loop that does not run. Built when the kits check their thread rules
// (KITS_ASSERTS), once with each backend: the check is the kits' own
// (app/MainThread.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/Application.h"
#include "app/Internal.h"
#include "backend/backend.h"
#include "watchdog.h"

namespace {

namespace backend = kits::backend;

struct MainOnlyCall {
    const char* name;
    std::function<void()> call;  // harmless in the main thread: no peer
};

const MainOnlyCall kMainOnly[] = {
    {"ShowWindow", [] { backend::ShowWindow(nullptr); }},
    {"HideWindow", [] { backend::HideWindow(nullptr); }},
    {"ResizeWindow", [] { backend::ResizeWindow(nullptr, 10, 10); }},
    {"DestroyWindow", [] { backend::DestroyWindow(nullptr); }},
    {"DestroyView", [] { backend::DestroyView(nullptr); }},
    {"BuildMenuBar", [] { backend::BuildMenuBar(nullptr, nullptr); }},
};

class ThreadRules : public ::testing::TestWithParam<MainOnlyCall> {
protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_P(ThreadRules, RefusedOutsideTheMainThread) {
    const MainOnlyCall& c = GetParam();
    EXPECT_DEATH(
        {
            BApplication app("application/x-vnd.Kits-ThreadRules");
            std::thread other(c.call);
            other.join();
        },
        std::string(c.name) + " called outside the main thread");
}

TEST_P(ThreadRules, AcceptedInTheMainThread) {
    BApplication app("application/x-vnd.Kits-ThreadRules");
    ASSERT_TRUE(backend::InMainThread());
    GetParam().call();  // would end the process if the check misjudged
}

// The main thread is known but runs no main loop (as in the moments around
// an application's start and end): an alert asked for from another thread
// cannot be shown, and answers at once with its default button, as a box
// closed without a button does; a call into the main thread runs where it
// is asked.
TEST(NoMainLoop, AnotherThreadIsNotKeptWaiting) {
    kits::MainThreadBegins();
    backend::AlertDescription alert;
    alert.title = "Alert title";
    alert.text = "The alert's text";
    alert.buttons = {"Yes", "No", "Maybe"};
    alert.default_button = 1;
    int32 answered = -100;
    bool ran = false;
    {
        Watchdog watchdog(std::chrono::seconds(20), "a call into a main thread that runs no loop");
        std::thread([&] {
            answered = backend::RunAlert(alert);
            backend::Call([&] { ran = true; });
        }).join();
    }
    kits::MainThreadEnds();
    EXPECT_EQ(answered, 1) << "the default button";
    EXPECT_TRUE(ran);
}

INSTANTIATE_TEST_SUITE_P(Backend, ThreadRules, ::testing::ValuesIn(kMainOnly),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
