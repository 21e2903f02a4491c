// A window shaped like the program's, for the menu tests on either backend:
//   File:     About (target be_app), Show Grid (no target: the window)
//   Rotation: X Rotation (radio): No Spin, Positive Spin Alt+X,
//             Negative Spin Ctrl+X (all targeting the recorder view)
#pragma once

#include <map>
#include <string>
#include <vector>

#include "interface/MenuBar.h"
#include "interface/MenuItem.h"
#include "interface/View.h"
#include "user.h"

namespace harness {

inline constexpr uint32 kStop = FourCC("STOP");
inline constexpr uint32 kPositive = FourCC("XPOS");
inline constexpr uint32 kNegative = FourCC("XNEG");
inline constexpr uint32 kAbout = FourCC("ABOU");
inline constexpr uint32 kGrid = FourCC("GRID");

using Path = std::vector<std::string>;

// A view that records the messages it receives.
class Recorder : public BView {
public:
    explicit Recorder(BRect frame) : BView(frame, "recorder", B_FOLLOW_ALL_SIDES, 0) {}
    void MessageReceived(BMessage* message) override {
        log.Record(message, Window() != nullptr && Window()->IsLocked());
    }
    DeliveryLog log;
};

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

        ASSERT_TRUE(user::WaitShown(title_));
        ASSERT_TRUE(PumpUntil([&] { return Shown(negative_).found && Shown(grid_).found; }));
        test_app->log.Clear();
    }

    void TearDown() override {
        if (window_ != nullptr) {
            EXPECT_TRUE(CloseWindow(window_));
        }
    }

    // Where a user finds the item in the window's menus.
    Path PathOf(const BMenuItem* item) const {
        const std::map<const BMenuItem*, Path> paths = {
            {about_, {"File", "About"}},
            {grid_, {"File", "Show Grid"}},
            {stop_, {"Rotation", "X Rotation", "No Spin"}},
            {positive_, {"Rotation", "X Rotation", "Positive Spin"}},
            {negative_, {"Rotation", "X Rotation", "Negative Spin"}},
        };
        return paths.at(item);
    }

    // The item as the backend shows it now.
    user::MenuItem Shown(const BMenuItem* item) { return user::Item(title_, PathOf(item)); }

    // The marked items of the radio menu, read in the window's thread.
    std::vector<BMenuItem*> MarkedAxisItems() {
        std::vector<BMenuItem*> marked;
        EXPECT_TRUE(RunIn(window_, [&] {
            for (int32 i = 0; i < axis_->CountItems(); ++i)
                if (axis_->ItemAt(i)->IsMarked()) marked.push_back(axis_->ItemAt(i));
        }));
        return marked;
    }

    // Pumps until each radio item is shown checkable and marked exactly when
    // it is `marked`; true if they all got there.
    bool AxisShows(const BMenuItem* marked) {
        return PumpUntil([&] {
            for (const BMenuItem* item : {stop_, positive_, negative_}) {
                const user::MenuItem shown = Shown(item);
                if (!shown.found || !shown.checkable || shown.marked != (item == marked)) return false;
            }
            return true;
        });
    }

    // Waits until `log` has one more message than `before`, then lets the
    // window's queue drain so that a second copy would show.
    bool WaitForDelivery(const DeliveryLog& log, size_t before) {
        const bool arrived = PumpUntil([&] { return log.Size() > before; });
        EXPECT_TRUE(RunIn(window_, [] {}));
        PumpFor(user::kSettle);
        return arrived;
    }

    Watchdog watchdog;
    std::string title_;
    TestWindow* window_ = nullptr;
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

}  // namespace harness
