// BWindow::AddChild and BView::AddChild: the child's AttachedToWindow() has
// run, with Window() set and the window locked, by the time AddChild returns,
// and its widget is in place on screen.
#include <QWidget>

#include <string>

#include "display_harness.h"
#include "interface/View.h"

using namespace harness;

namespace {

struct HookCall {
    std::string view;
    BWindow* window;
    bool locked;
    thread_id thread;
};

class HookLog {
public:
    void Add(HookCall call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<HookCall> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<HookCall> calls_;
};

// Records each AttachedToWindow() call.
class HookView : public BView {
public:
    HookView(BRect frame, const char* name, HookLog* log) : BView(frame, name, B_FOLLOW_NONE, 0), log_(log) {}
    void AttachedToWindow() override {
        log_->Add({Name(), Window(), Window() != nullptr && Window()->IsLocked(), find_thread(nullptr)});
    }

private:
    HookLog* log_;
};

// The direct child of `parent` at this geometry, if there is one.
QWidget* ChildAt(QWidget* parent, const QRect& geometry) {
    if (parent == nullptr) return nullptr;
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->geometry() == geometry) return child;
    return nullptr;
}

enum class When { BeforeShowFromMainThread, AfterShowInWindowThread };

class AttachTest : public ::testing::TestWithParam<When> {};

TEST_P(AttachTest, HooksRunBeforeAddChildReturns) {
    const std::string title = UniqueTitle("attach");
    auto* window = new TestWindow(BRect(100, 100, 399, 299), title.c_str());
    HookLog log;
    // A view that already has a child, then a child added to the attached view.
    auto* parent = new HookView(BRect(10, 10, 109, 109), "parent", &log);
    parent->AddChild(new HookView(BRect(5, 5, 24, 24), "child", &log));
    auto* late = new HookView(BRect(30, 40, 79, 59), "late", &log);

    std::vector<size_t> seenOnReturn;  // hooks recorded when each AddChild returned
    std::vector<BWindow*> windowOnReturn;
    thread_id caller = -1;
    auto addAll = [&] {
        caller = find_thread(nullptr);
        window->AddChild(parent);
        seenOnReturn.push_back(log.Calls().size());
        windowOnReturn.push_back(parent->ChildAt(0)->Window());
        parent->AddChild(late);
        seenOnReturn.push_back(log.Calls().size());
        windowOnReturn.push_back(late->Window());
    };
    if (GetParam() == When::BeforeShowFromMainThread) {
        window->Lock();  // BView::AddChild expects its caller to hold the window
        addAll();
        window->Unlock();
        window->Show();
    } else {
        window->Show();
        ASSERT_TRUE(RunIn(window, addAll));
        EXPECT_EQ(caller, window->Thread());
    }

    EXPECT_EQ(seenOnReturn, (std::vector<size_t>{2, 3}));
    EXPECT_EQ(windowOnReturn, (std::vector<BWindow*>{window, window}));
    const std::vector<HookCall> calls = log.Calls();
    ASSERT_EQ(calls.size(), 3u);
    const char* order[] = {"parent", "child", "late"};
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(calls[i].view, order[i]);
        EXPECT_EQ(calls[i].window, window);
        EXPECT_TRUE(calls[i].locked);
        EXPECT_EQ(calls[i].thread, caller);
    }

    // The widgets follow the view tree, each at its frame in its parent.
    QWidget* top = ShownTopLevel(title);
    ASSERT_NE(top, nullptr);
    QWidget* parentWidget = ChildAt(top, QRect(10, 10, 100, 100));
    ASSERT_NE(parentWidget, nullptr);
    EXPECT_NE(ChildAt(parentWidget, QRect(5, 5, 20, 20)), nullptr);
    EXPECT_NE(ChildAt(parentWidget, QRect(30, 40, 50, 20)), nullptr);

    EXPECT_TRUE(CloseWindow(window));
}

INSTANTIATE_TEST_SUITE_P(Callers, AttachTest,
                         ::testing::Values(When::BeforeShowFromMainThread, When::AfterShowInWindowThread),
                         [](const auto& info) {
                             return info.param == When::BeforeShowFromMainThread ? "BeforeShowFromMainThread"
                                                                                 : "AfterShowInWindowThread";
                         });

}  // namespace
