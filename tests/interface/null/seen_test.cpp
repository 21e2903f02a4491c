// What the kits do with what the backend tells them of the screen, on the
// backend without a display. A thread made by spawn_thread that presents a
// GL view's frames waits in SwapBuffers() while the view, once seen, cannot
// be seen (its window hidden, or put away by the window manager), is let go
// when it can be seen again, and is let out at once by a join, so a quit
// while hidden never hangs. The main thread and threads the kits did not
// make never wait so. A display that goes away ends the process with one
// line and status 1.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <ostream>
#include <future>
#include <string>
#include <thread>

#include "null_harness.h"
#include "opengl/GLView.h"

using namespace harness;

namespace {

// A window with a GL view, and a thread made by spawn_thread that draws
// into it frame after frame: `entered` counts the SwapBuffers() calls begun,
// `presented` those that returned.
class Drawing {
public:
    explicit Drawing(const std::string& title) : title_(title) {
        window_ = new TestWindow(BRect(100, 100, 419, 339), title.c_str());
        view_ = new BGLView(BRect(0, 0, 319, 239), "gl", B_FOLLOW_ALL_SIDES, 0, BGL_RGB | BGL_DOUBLE | BGL_DEPTH);
        window_->AddChild(view_);
    }
    ~Drawing() {
        Join();
        CloseWindow(window_);
    }

    void Start() {
        thread_ = spawn_thread(&Drawing::Draw, "drawing", B_NORMAL_PRIORITY, this);
        ASSERT_GT(thread_, 0);
        ASSERT_EQ(resume_thread(thread_), B_OK);
    }
    // Ends the thread as a quit does: asks it to stop, then joins it.
    bool Join() {
        if (thread_ < 0) return true;
        stop_ = true;
        status_t result = B_ERROR;
        const bool joined = wait_for_thread(thread_, &result) == B_OK;
        thread_ = -1;
        return joined;
    }

    TestWindow* window() { return window_; }
    BGLView* view() { return view_; }
    const std::string& title() const { return title_; }
    int entered() const { return entered_; }
    int presented() const { return presented_; }

    // Once the view cannot be seen: pumps until the thread is in a frame it
    // has begun and not presented, then a while longer, in which kits that
    // presented frames while the view cannot be seen would present dozens.
    // A frame that was past its wait when the view went out of sight may be
    // presented meanwhile (the thread then begins the next, which waits).
    bool InAFrame() {
        const bool in_frame = PumpUntil([&] { return entered_ == presented_ + 1; });
        PumpFor(std::chrono::milliseconds(50));
        return in_frame;
    }
    // Pumps until `count` more frames have been presented.
    bool FramesGoOn(int count) {
        const int now = presented_;
        return PumpUntil([&] { return presented_ >= now + count; });
    }

private:
    static int32 Draw(void* data) {
        auto* self = static_cast<Drawing*>(data);
        while (!self->stop_) {
            self->view_->LockGL();
            ++self->entered_;
            self->view_->SwapBuffers();
            ++self->presented_;
            self->view_->UnlockGL();
            snooze(1000);
        }
        return 0;
    }

    std::string title_;
    TestWindow* window_;
    BGLView* view_;
    thread_id thread_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> entered_{0};
    std::atomic<int> presented_{0};
};

struct Hiding {
    const char* name;
    std::function<void(Drawing&)> hide;
    std::function<void(Drawing&)> show;
};

const Hiding kHidings[] = {
    {"Hide",
     [](Drawing& d) {
         d.window()->Hide();
         ASSERT_TRUE(PumpUntil([&] { return !null::Window(d.title()).shown; }));
     },
     [](Drawing& d) { d.window()->Show(); }},
    {"PutAway", [](Drawing& d) { ASSERT_TRUE(null::PutAway(d.title(), true)); },
     [](Drawing& d) { ASSERT_TRUE(null::PutAway(d.title(), false)); }},
};

void PrintTo(const Hiding& hiding, std::ostream* out) { *out << hiding.name; }

class NullSeen : public ::testing::TestWithParam<Hiding> {};

// Hides the window once it is on screen and drawn; the backend has it
// hidden when this returns.
void ShownThenHidden(Drawing& drawing, const Hiding& hiding) {
    drawing.window()->Show();
    ASSERT_TRUE(PumpUntil([&] { return null::Window(drawing.title()).shown; }));
    ASSERT_TRUE(drawing.FramesGoOn(3)) << "no frames while the window is seen";
    hiding.hide(drawing);
}

TEST_P(NullSeen, FramesWaitWhileTheViewCannotBeSeenAndGoOnOnceItCan) {
    Watchdog watchdog;
    const Hiding& hiding = GetParam();
    Drawing drawing(UniqueTitle("seen"));
    drawing.Start();
    ShownThenHidden(drawing, hiding);
    const int at_hide = drawing.presented();
    ASSERT_TRUE(drawing.InAFrame()) << "no frame stays begun and unpresented";
    EXPECT_LE(drawing.presented(), at_hide + 1) << "a frame was presented while the view could not be seen";
    EXPECT_EQ(drawing.entered(), drawing.presented() + 1) << "no frame waits while the view cannot be seen";
    hiding.show(drawing);
    EXPECT_TRUE(drawing.FramesGoOn(3)) << "the frames did not go on once the view could be seen again";
    EXPECT_TRUE(drawing.Join());
}

TEST_P(NullSeen, AJoinLetsAWaitingThreadOut) {
    Watchdog watchdog(std::chrono::seconds(30), "the join of a thread waiting for its view to be seen");
    const Hiding& hiding = GetParam();
    Drawing drawing(UniqueTitle("join"));
    drawing.Start();
    ShownThenHidden(drawing, hiding);
    ASSERT_TRUE(drawing.InAFrame()) << "no frame stays begun and unpresented";
    const int waiting = drawing.entered();
    EXPECT_EQ(drawing.presented(), waiting - 1) << "no frame waits while the view cannot be seen";
    // Still hidden: the join alone lets the thread out of its wait, and the
    // frame it waited with is presented.
    EXPECT_TRUE(drawing.Join());
    EXPECT_EQ(drawing.presented(), waiting);
}

INSTANTIATE_TEST_SUITE_P(Ways, NullSeen, ::testing::ValuesIn(kHidings),
                         [](const auto& info) { return std::string(info.param.name); });

// Until the window is first shown, frames are presented as they come: the
// program draws before that.
TEST(NullSeenOnce, FramesGoOnBeforeTheWindowIsFirstShown) {
    Watchdog watchdog;
    Drawing drawing(UniqueTitle("before"));
    drawing.Start();
    EXPECT_TRUE(drawing.FramesGoOn(3));
    EXPECT_TRUE(drawing.Join());
}

// Nobody could let these out of such a wait: they present while hidden.
TEST(NullSeenOnce, TheMainThreadAndOtherThreadsNeverWait) {
    Watchdog watchdog(std::chrono::seconds(30), "a frame of the main thread or of a std::thread while hidden");
    Drawing drawing(UniqueTitle("never"));
    drawing.window()->Show();
    ASSERT_TRUE(PumpUntil([&] { return null::Window(drawing.title()).shown; }));
    kHidings[0].hide(drawing);
    const auto frame = [&] {
        drawing.view()->LockGL();
        drawing.view()->SwapBuffers();
        drawing.view()->UnlockGL();
    };
    frame();  // in the main thread
    auto other = std::async(std::launch::async, frame);
    EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "a thread the kits did not make waited while the view could not be seen";
}

struct LossCase {
    const char* name;
    kits::events::Loss loss;
    const char* line;
};

void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }

class NullDisplayLost : public ::testing::TestWithParam<LossCase> {
protected:
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(NullDisplayLost, EndsWithItsOneLineAndStatusOne) {
    const LossCase& c = GetParam();
    const std::string line = std::string(program_invocation_short_name) + ": " + c.line + "\n";
    EXPECT_EXIT(null::LoseDisplay(c.loss), ::testing::ExitedWithCode(1), ::testing::Eq(line));
    // From another thread too (an error handler of the toolkit's may run anywhere).
    EXPECT_EXIT(std::thread([&] { null::LoseDisplay(c.loss); }).join(), ::testing::ExitedWithCode(1),
                ::testing::Eq(line));
}

INSTANTIATE_TEST_SUITE_P(
    Losses, NullDisplayLost,
    ::testing::Values(LossCase{"Connection", kits::events::Loss::kConnection, "lost the connection to the display"},
                      LossCase{"WindowDestroyed", kits::events::Loss::kWindowDestroyed,
                               "the window was destroyed by another program"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
