// The close box: a close request (from the window manager, the toolkit or
// the backend's own close box) reaches QuitRequested() in the window's
// thread with the window locked. No keeps the window; yes closes it and
// deletes its views. A request that comes while the window is already
// closing asks nothing more; one that comes while the window's thread is
// busy waits for it.
#include <atomic>

#include "interface/View.h"
#include "user.h"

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

// A shown window with a view, and a way to click its close box.
class CloseBoxTest : public ::testing::TestWithParam<user::Closer> {
protected:
    void SetUp() override {
        title = UniqueTitle("close");
        window = new ClosingWindow(title.c_str(), &state);
        window->AddChild(new SentinelView(BRect(0, 0, 299, 199), &state));
        window->Show();
        ASSERT_TRUE(user::WaitShown(title));
        windows_before = be_app->CountWindows();
    }
    void TearDown() override {
        if (user::Window(title).found) {
            EXPECT_TRUE(CloseWindow(window));
        }
    }
    // Asks for the window to be closed as the user's close box would.
    bool RequestClose() { return GetParam().close(title); }

    Watchdog watchdog;
    std::string title;
    CloseState state;
    ClosingWindow* window = nullptr;
    int32 windows_before = 0;
};

// The same, for the closers that act at once, in the test's thread: a second
// request certainly comes before the window can have gone.
class CloseBoxAtOnceTest : public CloseBoxTest {};

TEST_P(CloseBoxTest, QuitRequestedDecidesInTheWindowThread) {
    const thread_id windowThread = window->Thread();
    const user::WindowState shown = user::Window(title);

    // Refused: the window stays, with its views and its thread.
    state.answer = false;
    ASSERT_TRUE(RequestClose());
    ASSERT_TRUE(PumpUntil([&] { return state.asked == 1; }));
    EXPECT_EQ(state.asked_in, windowThread);
    EXPECT_TRUE(state.locked_when_asked);
    ASSERT_TRUE(RunIn(window, [] {}));  // the window's thread still takes messages
    PumpFor(user::kQuiet);
    EXPECT_TRUE(shown.shown);
    EXPECT_EQ(user::Window(title), shown) << "the same window, still shown";
    EXPECT_FALSE(state.view_deleted);
    EXPECT_EQ(be_app->CountWindows(), windows_before);

    // Accepted: the window closes and deletes its views.
    state.answer = true;
    ASSERT_TRUE(RequestClose());
    ASSERT_TRUE(PumpUntil([&] { return state.view_deleted && !user::Window(title).found; }));
    EXPECT_EQ(state.asked, 2);
    EXPECT_EQ(state.asked_in, windowThread);
    EXPECT_TRUE(state.locked_when_asked);
    EXPECT_EQ(be_app->CountWindows(), windows_before - 1);
}

// The close box while the window's thread is busy: nothing is asked until
// it is free, and then in that thread.
TEST_P(CloseBoxTest, ARequestWaitsForTheWindowThread) {
    state.answer = true;
    const thread_id windowThread = window->Thread();
    const sem_id release = create_sem(0, "release");
    std::atomic<bool> busy{false};
    TestWindow::Job* job = PostJob(window, [&] {
        busy = true;
        acquire_sem_etc(release, 1, B_RELATIVE_TIMEOUT, 10'000'000);
    });
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return busy.load(); }));
    ASSERT_TRUE(RequestClose());
    PumpFor(user::kQuiet);
    EXPECT_EQ(state.asked, 0) << "asked while the window's thread was busy";
    release_sem(release);
    ASSERT_TRUE(PumpUntil([&] { return !user::Window(title).found; }));
    EXPECT_TRUE(job->done);
    delete job;
    EXPECT_EQ(state.asked, 1);
    EXPECT_EQ(state.asked_in, windowThread);
    delete_sem(release);
}

// The user clicks the close box again before the window has gone: the
// window is asked once, and the second request finds nothing to ask.
TEST_P(CloseBoxAtOnceTest, ARequestWhileClosingAsksNothingMore) {
    state.answer = true;
    ASSERT_TRUE(RequestClose());
    ASSERT_TRUE(RequestClose());
    ASSERT_TRUE(PumpUntil([&] { return !user::Window(title).found; }));
    PumpFor(20ms);
    EXPECT_EQ(state.asked, 1);
    EXPECT_TRUE(state.view_deleted);
    EXPECT_EQ(be_app->CountWindows(), windows_before - 1);
}

std::string CloserName(const ::testing::TestParamInfo<user::Closer>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Closers, CloseBoxTest, ::testing::ValuesIn(user::Closers()), CloserName);
INSTANTIATE_TEST_SUITE_P(Closers, CloseBoxAtOnceTest, ::testing::ValuesIn(user::ClosersAtOnce()), CloserName);

}  // namespace
