// Alerts and GL views on the backend without a display. BAlert::Go()
// returns the button the backend was told to press, and the last, the
// default, when it was told none or one the alert does not have (the
// pressed buttons themselves are alert_test.cpp's, on both backends); called
// from another thread it waits until the main thread has answered. A GL view
// has no context, but LockGL() still keeps other threads out until its
// holder has unlocked as often as it locked.
#include <atomic>
#include <thread>

#include "interface/Alert.h"
#include "null_harness.h"
#include "opengl/GLView.h"

using namespace harness;

namespace {

struct AlertCase {
    const char* name;
    std::vector<const char*> buttons;
    int32 answer;    // told to the backend
    int32 expected;  // what Go() returns
};

class NullAlert : public ::testing::TestWithParam<AlertCase> {
protected:
    BAlert* MakeAlert() {
        const auto& b = GetParam().buttons;
        return new BAlert("Alert title", "The alert's text", b[0], b.size() > 1 ? b[1] : nullptr,
                          b.size() > 2 ? b[2] : nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT);
    }
    std::string Shown() const {
        std::string text = "Alert title\nThe alert's text\n";
        for (size_t i = 0; i < GetParam().buttons.size(); ++i) {
            if (i > 0) text += '|';
            text += GetParam().buttons[i];
        }
        return text;
    }
    void TearDown() override { null::AnswerAlerts(-1); }
    Watchdog watchdog;
};

TEST_P(NullAlert, GoFromTheMainThreadReturnsTheAnsweredButton) {
    null::AnswerAlerts(GetParam().answer);
    const size_t before = null::ShownAlerts().size();
    EXPECT_EQ(MakeAlert()->Go(), GetParam().expected);
    const std::vector<std::string> shown = null::ShownAlerts();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back(), Shown());
}

TEST_P(NullAlert, GoFromAnotherThreadWaitsForTheMainThread) {
    null::AnswerAlerts(GetParam().answer);
    const size_t before = null::ShownAlerts().size();
    std::atomic<int32> result{-100};
    BAlert* alert = MakeAlert();
    std::thread caller([&] { result = alert->Go(); });
    // Not answered while the main thread does not run its loop.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(result.load(), -100);
    EXPECT_EQ(null::ShownAlerts().size(), before);
    EXPECT_TRUE(PumpUntil([&] { return result.load() != -100; }));
    caller.join();
    EXPECT_EQ(result.load(), GetParam().expected);
    ASSERT_EQ(null::ShownAlerts().size(), before + 1);
    EXPECT_EQ(null::ShownAlerts().back(), Shown());
}

INSTANTIATE_TEST_SUITE_P(Buttons, NullAlert,
                         ::testing::Values(AlertCase{"DefaultIsTheLast", {"OK", "Cancel", "Maybe"}, -1, 2},
                                           AlertCase{"NoSuchButton", {"Yes", "No"}, 5, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NullGLView, LockGLKeepsOtherThreadsOutUntilFullyUnlocked) {
    Watchdog watchdog;
    const std::string title = UniqueTitle("gl");
    auto* window = new TestWindow(BRect(100, 100, 419, 339), title.c_str());
    auto* view = new BGLView(BRect(0, 0, 319, 239), "gl", B_FOLLOW_ALL_SIDES, 0, BGL_RGB | BGL_DOUBLE | BGL_DEPTH);
    window->AddChild(view);
    window->Show();
    for (int depth : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "depth " << depth);
        const sem_id held = create_sem(0, "held"), release = create_sem(0, "release");
        std::atomic<bool> otherIn{false};
        std::thread holder([&] {
            for (int i = 0; i < depth; ++i) view->LockGL();
            for (int i = 1; i < depth; ++i) view->UnlockGL();
            release_sem(held);
            acquire_sem(release);
            view->SwapBuffers();
            view->UnlockGL();
        });
        ASSERT_EQ(acquire_sem_etc(held, 1, B_RELATIVE_TIMEOUT, 10'000'000), B_OK);
        std::thread other([&] {
            view->LockGL();
            otherIn = true;
            view->UnlockGL();
        });
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(otherIn) << "a second thread got in while the first held the lock";
        release_sem(release);
        holder.join();
        other.join();
        EXPECT_TRUE(otherIn);
        delete_sem(held);
        delete_sem(release);
    }
    EXPECT_TRUE(CloseWindow(window));
}

}  // namespace
