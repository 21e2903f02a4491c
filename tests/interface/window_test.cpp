// A window's life: made with its frame and title, its thread from the first
// Show(), shown and hidden as the counts say, and Quit() tearing it all
// down and joining its thread.
#include <string>

#include "user.h"

using namespace harness;

namespace {

TEST(WindowTest, ShowsHidesAndGoesAsItsCountsSay) {
    Watchdog watchdog;
    const std::string title = UniqueTitle("life");
    const int32 before = be_app->CountWindows();
    auto* window = new TestWindow(BRect(100, 100, 510, 510), title.c_str());

    // Made at once, 411 × 411 pixels for the inclusive frame, not shown, no thread.
    const user::WindowState state = user::Window(title);
    ASSERT_TRUE(state.found);
    EXPECT_FALSE(state.shown);
    EXPECT_EQ(state.width, 411);
    EXPECT_EQ(state.height, 411);
    EXPECT_LT(window->Thread(), 0);
    EXPECT_EQ(be_app->CountWindows(), before + 1);

    struct Step {
        const char* call;
        bool shown;
    };
    // Hidden twice, it needs two Show()s before it is on screen again.
    const Step steps[] = {{"Show", true}, {"Hide", false}, {"Hide", false}, {"Show", false}, {"Show", true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.call);
        if (std::string(step.call) == "Show")
            window->Show();
        else
            window->Hide();
        EXPECT_EQ(window->IsHidden(), !step.shown);
        EXPECT_TRUE(PumpUntil([&] { return user::Window(title).shown == step.shown; }));
        EXPECT_GT(window->Thread(), 0) << "the first Show() starts the window's thread";
    }

    const thread_id thread = window->Thread();
    ASSERT_TRUE(CloseWindow(window));
    EXPECT_EQ(be_app->CountWindows(), before);
    EXPECT_EQ(wait_for_thread(thread, nullptr), B_BAD_THREAD_ID) << "the window's thread was not joined";
}

}  // namespace
