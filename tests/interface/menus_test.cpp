// Menus in a real window: invoking an item from the Qt side (its QAction, or
// its shortcut typed on the keyboard) sends a copy of the item's message to
// the item's target in the target's thread; radio menus keep exactly one
// mark; the QActions show the marks and the shortcuts.
#include <QAction>
#include <QApplication>
#include <QKeySequence>

#include <future>
#include <map>
#include <sstream>

#include "display_harness.h"
#include "interface/MenuBar.h"
#include "interface/MenuItem.h"
#include "interface/View.h"

using namespace harness;

namespace {

constexpr uint32 kStop = FourCC("STOP");
constexpr uint32 kPositive = FourCC("XPOS");
constexpr uint32 kNegative = FourCC("XNEG");
constexpr uint32 kAbout = FourCC("ABOU");
constexpr uint32 kGrid = FourCC("GRID");

// A view that records the messages it receives.
class Recorder : public BView {
public:
    explicit Recorder(BRect frame) : BView(frame, "recorder", B_FOLLOW_ALL_SIDES, 0) {}
    void MessageReceived(BMessage* message) override {
        log.Record(message, Window() != nullptr && Window()->IsLocked());
    }
    DeliveryLog log;
};

// A window shaped like the program's:
//   File:     About (target be_app), Show Grid (no target: the window)
//   Rotation: X Rotation (radio): No Spin, Positive Spin Alt+X,
//             Negative Spin Ctrl+X (all targeting the recorder view)
class MenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        title_ = UniqueTitle("menus");
        window_ = new TestWindow(BRect(200, 200, 499, 399), title_.c_str());
        recorder_ = new Recorder(BRect(0, 20, 299, 199));
        window_->AddChild(recorder_);

        auto* bar = new BMenuBar(BRect(0, 0, 299, 19), "bar");
        file_ = new BMenu("File");
        file_->AddItem(about_ = new BMenuItem("About", new BMessage(kAbout)));
        file_->AddItem(grid_ = new BMenuItem("Show Grid", new BMessage(kGrid)));
        about_->SetTarget(be_app);
        bar->AddItem(file_);

        rotation_ = new BMenu("Rotation");
        axis_ = new BMenu("X Rotation");
        rotation_->AddItem(axis_);
        axis_->AddItem(stop_ = new BMenuItem("No Spin", new BMessage(kStop)));
        axis_->AddItem(positive_ = new BMenuItem("Positive Spin", new BMessage(kPositive), 'x', B_COMMAND_KEY));
        axis_->AddItem(negative_ = new BMenuItem("Negative Spin", new BMessage(kNegative), 'x', B_CONTROL_KEY));
        stop_->SetMarked(true);
        axis_->SetRadioMode(true);
        axis_->SetTargetForItems(recorder_);
        bar->AddItem(rotation_);
        window_->AddChild(bar);
        window_->Show();

        top_ = ShownTopLevel(title_);
        ASSERT_NE(top_, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return Action(negative_) != nullptr && Action(grid_) != nullptr; }));
        test_app->log.Clear();
    }

    void TearDown() override {
        if (window_ != nullptr) {
            EXPECT_TRUE(CloseWindow(window_));
        }
    }

    QAction* Action(const BMenuItem* item) {
        const std::map<const BMenuItem*, std::vector<QString>> paths = {
            {about_, {"File", "About"}},
            {grid_, {"File", "Show Grid"}},
            {stop_, {"Rotation", "X Rotation", "No Spin"}},
            {positive_, {"Rotation", "X Rotation", "Positive Spin"}},
            {negative_, {"Rotation", "X Rotation", "Negative Spin"}},
        };
        return FindAction(top_, paths.at(item));
    }

    // The marked items of the radio menu, read in the window's thread.
    std::vector<BMenuItem*> MarkedAxisItems() {
        std::vector<BMenuItem*> marked;
        EXPECT_TRUE(RunIn(window_, [&] {
            for (int32 i = 0; i < axis_->CountItems(); ++i)
                if (axis_->ItemAt(i)->IsMarked()) marked.push_back(axis_->ItemAt(i));
        }));
        return marked;
    }

    // Pumps until each radio item's QAction is checked exactly when the item
    // is `marked`; true if they all got there.
    bool AxisActionsShow(const BMenuItem* marked) {
        return PumpUntil([&] {
            for (const BMenuItem* item : {stop_, positive_, negative_}) {
                QAction* action = Action(item);
                if (action == nullptr || action->isChecked() != (item == marked)) return false;
            }
            return true;
        });
    }

    // Waits until `log` has one more message than `before`, then lets the
    // window's queue drain so that a second copy would show.
    bool WaitForDelivery(const DeliveryLog& log, size_t before) {
        const bool arrived = PumpUntil([&] { return log.Size() > before; });
        EXPECT_TRUE(RunIn(window_, [] {}));
        PumpFor(20ms);
        return arrived;
    }

    std::string title_;
    TestWindow* window_ = nullptr;
    QWidget* top_ = nullptr;
    Recorder* recorder_ = nullptr;
    BMenu* file_ = nullptr;
    BMenu* rotation_ = nullptr;
    BMenu* axis_ = nullptr;
    BMenuItem* about_ = nullptr;
    BMenuItem* grid_ = nullptr;
    BMenuItem* stop_ = nullptr;
    BMenuItem* positive_ = nullptr;
    BMenuItem* negative_ = nullptr;
};

TEST_F(MenuTest, TriggeredItemSendsItsMessageToItsTargetInTheTargetsThread) {
    enum Target { View, Window, App };
    struct Case {
        BMenuItem* item;
        uint32 what;
        Target target;
        int32 index;
    };
    const Case cases[] = {
        {positive_, kPositive, View, 1},
        {stop_, kStop, View, 0},
        {about_, kAbout, App, 0},
        {grid_, kGrid, Window, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item->Label());
        recorder_->log.Clear();
        window_->log.Clear();
        test_app->log.Clear();
        DeliveryLog* logs[] = {&recorder_->log, &window_->log, &test_app->log};
        QAction* action = Action(c.item);
        ASSERT_NE(action, nullptr);
        action->trigger();
        ASSERT_TRUE(WaitForDelivery(*logs[c.target], 0));

        for (int t = View; t <= App; ++t) EXPECT_EQ(logs[t]->Size(), t == c.target ? 1u : 0u) << "log " << t;
        const Delivery d = logs[c.target]->Entries().front();
        EXPECT_EQ(d.what, c.what);
        EXPECT_EQ(d.source, c.item);
        EXPECT_EQ(BMenuItem::FromPointer(d.source), c.item);
        EXPECT_EQ(d.index, c.index);
        EXPECT_EQ(d.thread, c.target == App ? test_app->Thread() : window_->Thread());
        EXPECT_TRUE(d.locked);
    }
}

TEST_F(MenuTest, RadioMenuMarksExactlyTheInvokedItem) {
    ASSERT_TRUE(AxisActionsShow(stop_));
    // The last step invokes the item that is already marked: it stays marked.
    for (BMenuItem* item : {positive_, negative_, stop_, negative_, negative_}) {
        SCOPED_TRACE(item->Label());
        const size_t before = recorder_->log.Size();
        QAction* action = Action(item);
        ASSERT_NE(action, nullptr);
        action->trigger();
        ASSERT_TRUE(WaitForDelivery(recorder_->log, before));
        EXPECT_EQ(MarkedAxisItems(), std::vector<BMenuItem*>{item});
        EXPECT_TRUE(AxisActionsShow(item));
    }
}

// Invoking is the window thread's work, under the window's lock: while that
// thread is busy, a triggered item has marked nothing and sent nothing, and
// the Qt menu still shows the marks as they are.
TEST_F(MenuTest, TriggeredItemWaitsForTheWindowThread) {
    ASSERT_TRUE(AxisActionsShow(stop_));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> busy{false};
    TestWindow::Job* job = PostJob(window_, [&busy, released] {
        busy = true;
        released.wait_for(kDeadline);
    });
    ASSERT_NE(job, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return busy.load(); }));

    Action(positive_)->trigger();
    PumpFor(100ms);
    EXPECT_TRUE(stop_->IsMarked());
    EXPECT_FALSE(positive_->IsMarked());
    EXPECT_EQ(recorder_->log.Size(), 0u);
    EXPECT_TRUE(AxisActionsShow(stop_));

    release.set_value();
    ASSERT_TRUE(FinishJob(job));
    ASSERT_TRUE(WaitForDelivery(recorder_->log, 0));
    EXPECT_EQ(MarkedAxisItems(), std::vector<BMenuItem*>{positive_});
    EXPECT_TRUE(AxisActionsShow(positive_));
}

TEST_F(MenuTest, MarksSetInTheWindowThreadReachTheQActions) {
    struct Step {
        BMenuItem* item;
        bool mark;
    };
    // A plain item toggles; a radio item takes the mark from its siblings.
    const Step steps[] = {{grid_, true}, {grid_, false}, {negative_, true}, {positive_, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.item->Label()) + (step.mark ? " marked" : " unmarked"));
        ASSERT_TRUE(RunIn(window_, [&] { step.item->SetMarked(step.mark); }));
        if (step.item == grid_) {
            EXPECT_TRUE(PumpUntil([&] {
                QAction* action = Action(grid_);
                return action != nullptr && action->isChecked() == step.mark;
            }));
            if (step.mark) {
                EXPECT_TRUE(Action(grid_)->isCheckable());
            }
        } else {
            EXPECT_EQ(MarkedAxisItems(), std::vector<BMenuItem*>{step.item});
            EXPECT_TRUE(AxisActionsShow(step.item));
        }
    }
}

TEST_F(MenuTest, SetTargetForItemsRetargetsTheMenusOwnItemsOnly) {
    ASSERT_TRUE(RunIn(window_, [&] {
        file_->SetTargetForItems(recorder_);
        rotation_->SetTargetForItems(window_);
    }));
    EXPECT_EQ(about_->Target(), recorder_);
    EXPECT_EQ(grid_->Target(), recorder_);
    EXPECT_EQ(axis_->Superitem()->Target(), window_);
    for (BMenuItem* item : {stop_, positive_, negative_}) EXPECT_EQ(item->Target(), recorder_) << item->Label();

    // Both File items now reach the view, neither the application nor the window.
    for (BMenuItem* item : {about_, grid_}) Action(item)->trigger();
    EXPECT_TRUE(PumpUntil([&] { return recorder_->log.Size() == 2; }));
    ASSERT_TRUE(RunIn(window_, [] {}));
    PumpFor(20ms);
    const std::vector<Delivery> got = recorder_->log.Entries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].source, about_);
    EXPECT_EQ(got[1].source, grid_);
    EXPECT_EQ(test_app->log.Size(), 0u);
    EXPECT_EQ(window_->log.Size(), 0u);
}

TEST_F(MenuTest, ShortcutsReadAsAltAndCtrl) {
    const std::pair<BMenuItem*, QString> cases[] = {
        {positive_, "Alt+X"}, {negative_, "Ctrl+X"}, {stop_, ""}, {about_, ""}};
    for (const auto& [item, text] : cases) {
        QAction* action = Action(item);
        ASSERT_NE(action, nullptr) << item->Label();
        EXPECT_EQ(action->shortcut().toString(QKeySequence::NativeText), text) << item->Label();
        EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText), text) << item->Label();
    }
}

// Typed on the keyboard through the X server, as a user would.
TEST_F(MenuTest, ShortcutKeyPressInvokesTheItem) {
    std::ostringstream activate;
    activate << "timeout 10 xdotool windowactivate " << top_->winId() << " >/dev/null 2>&1";
    EXPECT_EQ(RunCommand(activate.str()), 0);
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == top_; }));

    const std::pair<const char*, BMenuItem*> cases[] = {
        {"alt+x", positive_}, {"ctrl+x", negative_}, {"alt+x", positive_}};
    for (const auto& [keys, item] : cases) {
        SCOPED_TRACE(keys);
        recorder_->log.Clear();
        ASSERT_EQ(RunCommand(std::string("timeout 10 xdotool key --clearmodifiers ") + keys), 0);
        ASSERT_TRUE(WaitForDelivery(recorder_->log, 0));
        const std::vector<Delivery> got = recorder_->log.Entries();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].what, item->Message()->what);
        EXPECT_EQ(got[0].source, item);
        EXPECT_EQ(got[0].thread, window_->Thread());
        EXPECT_EQ(MarkedAxisItems(), std::vector<BMenuItem*>{item});
        EXPECT_TRUE(AxisActionsShow(item));
    }
}

}  // namespace
