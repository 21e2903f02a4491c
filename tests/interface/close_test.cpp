// The close box: a close request from the window manager (wmctrl) or from
// Qt itself reaches QuitRequested() in the window's thread with the window
// locked. No keeps the window; yes closes it and deletes its views.
#include <QWidget>

#include <atomic>

#include "display_harness.h"
#include "interface/View.h"

using namespace harness;

namespace {

// What the test sees of a window that may already be gone.
struct CloseState {
    std::atomic<bool> answer{false};
    std::atomic<int> asked{0};
    std::atomic<thread_id> asked_in{-1};
    std::atomic<bool> locked_when_asked{false};
    std::atomic<bool> view_deleted{false};
};

class ClosingWindow : public TestWindow {
public:
    ClosingWindow(const char* title, CloseState* state)
        : TestWindow(BRect(150, 150, 449, 349), title), state_(state) {}
    bool QuitRequested() override {
        state_->asked_in = find_thread(nullptr);
        state_->locked_when_asked = IsLocked();
        state_->asked.fetch_add(1);
        return state_->answer;
    }

private:
    CloseState* state_;
};

class SentinelView : public BView {
public:
    SentinelView(BRect frame, CloseState* state) : BView(frame, "sentinel", B_FOLLOW_ALL_SIDES, 0), state_(state) {}
    ~SentinelView() override { state_->view_deleted = true; }

private:
    CloseState* state_;
};

enum class Closer { WindowManager, QtClose };

class CloseBoxTest : public ::testing::TestWithParam<Closer> {
protected:
    // Asks for the window to be closed as the user's close box would.
    void RequestClose(QWidget* top, const std::string& title) {
        if (GetParam() == Closer::QtClose) {
            top->close();
            return;
        }
        // The window manager may not have taken the window on yet: retry
        // until wmctrl finds it.
        const std::string command = "timeout 10 wmctrl -F -c '" + title + "' 2>/dev/null";
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (RunCommand(command) != 0) {
            if (std::chrono::steady_clock::now() >= end) {
                ADD_FAILURE() << "wmctrl did not find the window " << title;
                return;
            }
            PumpFor(50ms);
        }
    }
};

TEST_P(CloseBoxTest, QuitRequestedDecidesInTheWindowThread) {
    const std::string title = UniqueTitle("close");
    CloseState state;
    auto* window = new ClosingWindow(title.c_str(), &state);
    window->AddChild(new SentinelView(BRect(0, 0, 299, 199), &state));
    window->Show();
    QWidget* top = ShownTopLevel(title);
    ASSERT_NE(top, nullptr);
    const thread_id windowThread = window->Thread();
    const int32 windowsBefore = be_app->CountWindows();

    // Refused: the window stays, with its views and its thread.
    state.answer = false;
    RequestClose(top, title);
    ASSERT_TRUE(PumpUntil([&] { return state.asked == 1; }));
    EXPECT_EQ(state.asked_in, windowThread);
    EXPECT_TRUE(state.locked_when_asked);
    ASSERT_TRUE(RunIn(window, [] {}));  // the window's thread still takes messages
    PumpFor(100ms);
    EXPECT_EQ(TopLevel(title), top);
    EXPECT_TRUE(top->isVisible());
    EXPECT_FALSE(state.view_deleted);
    EXPECT_EQ(be_app->CountWindows(), windowsBefore);

    // Accepted: the window closes and deletes its views.
    state.answer = true;
    RequestClose(top, title);
    ASSERT_TRUE(PumpUntil([&] { return state.view_deleted && TopLevel(title) == nullptr; }));
    EXPECT_EQ(state.asked, 2);
    EXPECT_EQ(state.asked_in, windowThread);
    EXPECT_TRUE(state.locked_when_asked);
    EXPECT_EQ(be_app->CountWindows(), windowsBefore - 1);
}

INSTANTIATE_TEST_SUITE_P(Closers, CloseBoxTest, ::testing::Values(Closer::WindowManager, Closer::QtClose),
                         [](const auto& info) {
                             return info.param == Closer::WindowManager ? "WindowManager" : "QtClose";
                         });

}  // namespace
