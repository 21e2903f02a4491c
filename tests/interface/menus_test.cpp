// Menus: an item chosen by the user (from the menu, or by its shortcut on
// the keyboard) sends a copy of the item's message to the item's target in
// the target's thread; radio menus keep exactly one mark; the backend's
// menus show the marks, the enabled states and the shortcuts as the model
// has them.
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "menus_fixture.h"

using namespace harness;

namespace {

TEST_F(MenuTest, ChosenItemSendsItsMessageToItsTargetInTheTargetsThread) {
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
        ASSERT_TRUE(user::Choose(title_, PathOf(c.item)));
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
    EXPECT_FALSE(user::Choose(title_, {"File", "Nothing"}));
    EXPECT_FALSE(user::Choose(title_, {"Rotation", "X Rotation"})) << "a submenu is not an item to choose";
}

TEST_F(MenuTest, RadioMenuMarksExactlyTheChosenItem) {
    ASSERT_TRUE(AxisShows(stop_));
    // The last step chooses the item that is already marked: it stays marked.
    for (BMenuItem* item : {positive_, negative_, stop_, negative_, negative_}) {
        SCOPED_TRACE(item->Label());
        const size_t before = recorder_->log.Size();
        ASSERT_TRUE(user::Choose(title_, PathOf(item)));
        ASSERT_TRUE(WaitForDelivery(recorder_->log, before));
        EXPECT_EQ(MarkedAxisItems(), std::vector<BMenuItem*>{item});
        EXPECT_TRUE(AxisShows(item));
    }
}

// Invoking is the window thread's work, under the window's lock: while that
// thread is busy, a chosen item has marked nothing and sent nothing, and the
// backend's menu still shows the marks as they are.
TEST_F(MenuTest, ChosenItemWaitsForTheWindowThread) {
    ASSERT_TRUE(AxisShows(stop_));
    const sem_id release = create_sem(0, "release");
    std::atomic<bool> busy{false};
    TestWindow::Job* job = PostJob(window_, [&] {
        busy = true;
        acquire_sem_etc(release, 1, B_RELATIVE_TIMEOUT, 10'000'000);
    });
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return busy.load(); }));

    ASSERT_TRUE(user::Choose(title_, PathOf(positive_)));
    PumpFor(user::kQuiet);
    EXPECT_TRUE(stop_->IsMarked());
    EXPECT_FALSE(positive_->IsMarked());
    EXPECT_EQ(recorder_->log.Size(), 0u);
    EXPECT_TRUE(AxisShows(stop_));

    release_sem(release);
    ASSERT_TRUE(FinishJob(job));
    ASSERT_TRUE(WaitForDelivery(recorder_->log, 0));
    EXPECT_EQ(MarkedAxisItems(), std::vector<BMenuItem*>{positive_});
    EXPECT_TRUE(AxisShows(positive_));
    delete_sem(release);
}

// Marks and enabled states set in the window's thread reach the backend's
// menus; a disabled item cannot be chosen there, by path or by shortcut.
TEST_F(MenuTest, ModelChangesReachTheBackendsMenus) {
    struct Step {
        BMenuItem* item;
        bool mark;
    };
    // A plain item toggles, and is checkable only while marked; a radio item
    // takes the mark from its siblings.
    const Step steps[] = {{grid_, true}, {grid_, false}, {positive_, true}, {negative_, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.item->Label()) + (step.mark ? " marked" : " unmarked"));
        ASSERT_TRUE(RunIn(window_, [&] { step.item->SetMarked(step.mark); }));
        if (step.item == grid_) {
            EXPECT_TRUE(PumpUntil([&] {
                const user::MenuItem shown = Shown(grid_);
                return shown.found && shown.marked == step.mark && shown.checkable == step.mark;
            }));
        } else {
            EXPECT_EQ(MarkedAxisItems(), std::vector<BMenuItem*>{step.item});
            EXPECT_TRUE(AxisShows(step.item));
        }
    }

    ASSERT_TRUE(RunIn(window_, [&] { positive_->SetEnabled(false); }));
    ASSERT_TRUE(PumpUntil([&] {
        const user::MenuItem shown = Shown(positive_);
        return shown.found && !shown.enabled;
    }));
    EXPECT_FALSE(user::Choose(title_, PathOf(positive_)));
    EXPECT_FALSE(user::Press(title_, "Alt+X"));
    ASSERT_TRUE(RunIn(window_, [] {}));
    PumpFor(user::kSettle);
    EXPECT_EQ(recorder_->log.Size(), 0u);
    EXPECT_EQ(MarkedAxisItems(), std::vector<BMenuItem*>{negative_});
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
    for (BMenuItem* item : {about_, grid_}) EXPECT_TRUE(user::Choose(title_, PathOf(item))) << item->Label();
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

// Shortcuts read as Linux users read them: B_COMMAND_KEY is Alt,
// B_CONTROL_KEY is Ctrl.
TEST_F(MenuTest, ShortcutsReadAsAltAndCtrl) {
    const std::pair<BMenuItem*, std::string> cases[] = {
        {positive_, "Alt+X"}, {negative_, "Ctrl+X"}, {stop_, ""}, {about_, ""}};
    for (const auto& [item, text] : cases) {
        SCOPED_TRACE(item->Label());
        const user::MenuItem shown = Shown(item);
        ASSERT_TRUE(shown.found);
        ASSERT_FALSE(shown.shortcuts.empty());
        for (const std::string& reading : shown.shortcuts) EXPECT_EQ(reading, text);
    }
}

// Pressed, as a user would, a shortcut invokes its item; one no item has
// invokes nothing.
TEST_F(MenuTest, ShortcutKeyPressInvokesTheItem) {
    const std::pair<const char*, BMenuItem*> cases[] = {
        {"Alt+X", positive_}, {"Ctrl+X", negative_}, {"Alt+X", positive_}};
    for (const auto& [keys, item] : cases) {
        SCOPED_TRACE(keys);
        recorder_->log.Clear();
        ASSERT_TRUE(user::Press(title_, keys));
        ASSERT_TRUE(WaitForDelivery(recorder_->log, 0));
        const std::vector<Delivery> got = recorder_->log.Entries();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].what, item->Message()->what);
        EXPECT_EQ(got[0].source, item);
        EXPECT_EQ(got[0].thread, window_->Thread());
        EXPECT_EQ(MarkedAxisItems(), std::vector<BMenuItem*>{item});
        EXPECT_TRUE(AxisShows(item));
    }
    recorder_->log.Clear();
    EXPECT_FALSE(user::Press(title_, "Alt+Q"));
    ASSERT_TRUE(RunIn(window_, [] {}));
    PumpFor(user::kSettle);
    EXPECT_EQ(recorder_->log.Size(), 0u);
}

}  // namespace
