// The close box on the backend without a display: a close request reaches
// QuitRequested() in the window's thread with the window locked; no keeps
// the window, yes closes it and deletes its views, and a request that comes
// while the window is already closing asks nothing more.
#include <atomic>

#include "interface/View.h"
#include "null_harness.h"

using namespace harness;

namespace {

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

class NullClose : public ::testing::Test {
protected:
    void SetUp() override {
        title = UniqueTitle("close");
        window = new ClosingWindow(title.c_str(), &state);
        window->AddChild(new SentinelView(BRect(0, 0, 299, 199), &state));
        window->Show();
        ASSERT_TRUE(PumpUntil([&] { return null::Window(title).shown; }));
        windows_before = be_app->CountWindows();
    }
    void TearDown() override {
        if (null::Window(title).found) {
            EXPECT_TRUE(CloseWindow(window));
        }
    }

    Watchdog watchdog;
    std::string title;
    CloseState state;
    ClosingWindow* window = nullptr;
    int32 windows_before = 0;
};

TEST_F(NullClose, QuitRequestedDecidesInTheWindowThread) {
    const thread_id windowThread = window->Thread();

    // Refused: the window stays, with its views and its thread.
    state.answer = false;
    ASSERT_TRUE(null::Close(title));
    ASSERT_TRUE(PumpUntil([&] { return state.asked == 1; }));
    EXPECT_EQ(state.asked_in, windowThread);
    EXPECT_TRUE(state.locked_when_asked);
    ASSERT_TRUE(RunIn(window, [] {}));  // the window's thread still takes messages
    EXPECT_TRUE(null::Window(title).shown);
    EXPECT_FALSE(state.view_deleted);
    EXPECT_EQ(be_app->CountWindows(), windows_before);

    // Accepted: the window closes and deletes its views.
    state.answer = true;
    ASSERT_TRUE(null::Close(title));
    ASSERT_TRUE(PumpUntil([&] { return state.view_deleted && !null::Window(title).found; }));
    EXPECT_EQ(state.asked, 2);
    EXPECT_EQ(state.asked_in, windowThread);
    EXPECT_EQ(be_app->CountWindows(), windows_before - 1);
}

// The user clicks the close box again before the window has gone: the
// window is asked once, and the second request finds nothing to ask.
TEST_F(NullClose, ARequestWhileClosingAsksNothingMore) {
    state.answer = true;
    ASSERT_TRUE(null::Close(title));
    ASSERT_TRUE(null::Close(title));
    ASSERT_TRUE(PumpUntil([&] { return !null::Window(title).found; }));
    PumpFor(20ms);
    EXPECT_EQ(state.asked, 1);
    EXPECT_TRUE(state.view_deleted);
    EXPECT_EQ(be_app->CountWindows(), windows_before - 1);
}

// The close box while the window's thread is busy: nothing is asked until
// it is free, and then in that thread.
TEST_F(NullClose, ARequestWaitsForTheWindowThread) {
    state.answer = true;
    const sem_id release = create_sem(0, "release");
    std::atomic<bool> busy{false};
    TestWindow::Job* job = PostJob(window, [&] {
        busy = true;
        acquire_sem_etc(release, 1, B_RELATIVE_TIMEOUT, 10'000'000);
    });
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return busy.load(); }));
    ASSERT_TRUE(null::Close(title));
    PumpFor(50ms);
    EXPECT_EQ(state.asked, 0) << "asked while the window's thread was busy";
    release_sem(release);
    ASSERT_TRUE(PumpUntil([&] { return !null::Window(title).found; }));
    EXPECT_TRUE(job->done);
    delete job;
    EXPECT_EQ(state.asked, 1);
    delete_sem(release);
}

}  // namespace
