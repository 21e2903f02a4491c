// A window's views on the backend without a display: attached before
// AddChild() returns, the window manager's and the window's own resizes
// followed by the views, and deleted with the window.
#include <atomic>
#include <string>
#include <vector>

#include "interface/View.h"
#include "null_harness.h"

using namespace harness;

namespace {

// Records AttachedToWindow() and FrameResized() calls, as their thread saw them.
class HookView : public BView {
public:
    HookView(BRect frame, const char* name, uint32 mode, std::vector<std::string>* log)
        : BView(frame, name, mode, 0), log_(log) {}
    // Both views set this one flag. It is static because the test reads it once the views are
    // gone.
    ~HookView() override { deleted = true; }
    void AttachedToWindow() override {
        // The null check comes first, so a hook run without a window records false instead of
        // calling through a null pointer.
        attached_locked = Window() != nullptr && Window()->IsLocked();
        attached_in = find_thread(nullptr);
        log_->push_back(std::string("attached ") + Name());
    }
    void FrameResized(float width, float height) override {
        resized_in = find_thread(nullptr);
        // The sizes logged are one less than the pixel counts: a view 480 pixels wide is logged as
        // 479.
        log_->push_back(std::string("resized ") + Name() + " " + std::to_string(int(width)) + "x" +
                        std::to_string(int(height)));
    }
    static inline std::atomic<bool> deleted{false};
    bool attached_locked = false;
    thread_id attached_in = -1;
    thread_id resized_in = -1;

private:
    // Not owned and without a lock of its own: the vector must outlive the views, and holding the
    // window's lock keeps access to it in order.
    std::vector<std::string>* log_;
};

TEST(NullWindow, ViewsAttachBeforeAddChildReturnsAndFollowResizes) {
    Watchdog watchdog;
    const std::string title = UniqueTitle("views");
    auto* window = new TestWindow(BRect(100, 100, 399, 299), title.c_str());  // 300 × 200
    std::vector<std::string> log;  // written in whichever thread holds the window's lock
    auto* all = new HookView(BRect(0, 0, 299, 199), "all", B_FOLLOW_ALL_SIDES, &log);
    auto* fixed = new HookView(BRect(10, 10, 59, 59), "fixed", B_FOLLOW_LEFT | B_FOLLOW_TOP, &log);
    // Neither view has a window yet, so no hook runs here; adding "all" to the window later
    // attaches both, parent first.
    all->AddChild(fixed);
    window->Lock();
    window->AddChild(all);
    // Copied before Unlock(), so it holds just what ran while this thread kept the lock. A hook
    // left for the window's thread to run later would be missing from it.
    const std::vector<std::string> onReturn = log;
    window->Unlock();
    EXPECT_EQ(onReturn, (std::vector<std::string>{"attached all", "attached fixed"}));
    EXPECT_TRUE(all->attached_locked);
    // Attaching happens in the thread that called AddChild(), here the main thread, not in the
    // window's own.
    EXPECT_EQ(all->attached_in, find_thread(nullptr));
    EXPECT_EQ(null::Window(title).views, 2);
    window->Show();

    // The window manager resizes it; then the window asks for a size itself.
    struct Case {
        const char* who;
        int width, height;  // pixels
    };
    for (const Case& c : {Case{"window manager", 480, 360}, Case{"ResizeTo", 200, 150}}) {
        SCOPED_TRACE(c.who);
        // Cleared in the window's thread, where the resize hooks write, so that entries from
        // attaching or from the previous case don't count.
        ASSERT_TRUE(RunIn(window, [&] { log.clear(); }));
        if (std::string(c.who) == "ResizeTo")
            ASSERT_TRUE(RunIn(window, [&] { window->ResizeTo(float(c.width - 1), float(c.height - 1)); }));
        else
            ASSERT_TRUE(null::Resize(title, c.width, c.height));
        const BRect want(0, 0, float(c.width - 1), float(c.height - 1));
        BRect bounds, allFrame, fixedFrame;
        // Reads all three rectangles in one job, so the frames belong to the same moment as the
        // bounds. PumpUntil repeats it until the new size has reached the window.
        auto read = [&] {
            EXPECT_TRUE(RunIn(window, [&] {
                bounds = window->Bounds();
                allFrame = all->Frame();
                fixedFrame = fixed->Frame();
            }));
            return bounds == want;
        };
        ASSERT_TRUE(PumpUntil(read));
        EXPECT_EQ(null::Window(title).width, c.width);
        EXPECT_EQ(allFrame, want) << "B_FOLLOW_ALL_SIDES keeps all four distances";
        EXPECT_EQ(fixedFrame, BRect(10, 10, 59, 59)) << "left and top: neither moves nor grows";
        std::vector<std::string> resized;
        ASSERT_TRUE(RunIn(window, [&] { resized = log; }));
        // One entry means "all" was told once per resize and "fixed", whose size stays the same,
        // not at all. The first case expects "resized all 479x359".
        EXPECT_EQ(resized, (std::vector<std::string>{"resized all " + std::to_string(c.width - 1) + "x" +
                                                     std::to_string(c.height - 1)}));
        EXPECT_EQ(all->resized_in, window->Thread());
    }

    // Reset just before closing, so that only a deletion from here on can set it.
    HookView::deleted = false;
    ASSERT_TRUE(CloseWindow(window));
    EXPECT_TRUE(HookView::deleted) << "the window did not delete its views";
}

}  // namespace
