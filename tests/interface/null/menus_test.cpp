// The menu model on the backend without a display: a chosen item (by its
// path or its shortcut) sends a copy of its message to its target in the
// target's thread; radio menus keep exactly one mark; the backend's menus
// show the marks, the enabled states and the shortcuts as the model has
// them, rebuilt from its snapshots and kept up to date item by item.
#include <atomic>
#include <map>

#include "app/Internal.h"
#include "backend/events.h"
#include "interface/MenuBar.h"
#include "interface/MenuItem.h"
#include "interface/View.h"
#include "null_harness.h"

using namespace harness;

namespace {

constexpr uint32 kStop = FourCC("STOP");
constexpr uint32 kPositive = FourCC("XPOS");
constexpr uint32 kNegative = FourCC("XNEG");
constexpr uint32 kAbout = FourCC("ABOU");
constexpr uint32 kGrid = FourCC("GRID");

class Recorder : public BView {
public:
    explicit Recorder(BRect frame) : BView(frame, "recorder", B_FOLLOW_ALL_SIDES, 0) {}
    void MessageReceived(BMessage* message) override {
        log.Record(message, Window() != nullptr && Window()->IsLocked());
    }
    DeliveryLog log;
};

using Path = std::vector<std::string>;

// A window shaped like the program's:
//   File:     About (target be_app), Show Grid (no target: the window)
//   Rotation: X Rotation (radio): No Spin, Positive Spin Alt+X,
//             Negative Spin Ctrl+X (all targeting the recorder view)
class NullMenus : public ::testing::Test {
protected:
    void SetUp() override {
        title_ = UniqueTitle("menus");
        window_ = new TestWindow(BRect(200, 200, 499, 399), title_.c_str());
        recorder_ = new Recorder(BRect(0, 20, 299, 199));
        window_->AddChild(recorder_);

        auto* bar = new BMenuBar(BRect(0, 0, 299, 19), "bar");
        auto* file = new BMenu("File");
        file->AddItem(about_ = new BMenuItem("About", new BMessage(kAbout)));
        file->AddItem(grid_ = new BMenuItem("Show Grid", new BMessage(kGrid)));
        about_->SetTarget(be_app);
        bar->AddItem(file);
        auto* rotation = new BMenu("Rotation");
        axis_ = new BMenu("X Rotation");
        rotation->AddItem(axis_);
        axis_->AddItem(stop_ = new BMenuItem("No Spin", new BMessage(kStop)));
        axis_->AddItem(positive_ = new BMenuItem("Positive Spin", new BMessage(kPositive), 'x', B_COMMAND_KEY));
        axis_->AddItem(negative_ = new BMenuItem("Negative Spin", new BMessage(kNegative), 'x', B_CONTROL_KEY));
        stop_->SetMarked(true);
        axis_->SetRadioMode(true);
        axis_->SetTargetForItems(recorder_);
        bar->AddItem(rotation);
        window_->AddChild(bar);
        window_->Show();
        ASSERT_TRUE(PumpUntil([&] { return Shown({"Rotation", "X Rotation", "Negative Spin"}) != nullptr; }));
        test_app->log.Clear();
    }
    void TearDown() override { EXPECT_TRUE(CloseWindow(window_)); }

    // The backend's entry at this path, as of the last pump; nullptr if none.
    const null::Entry* Shown(const Path& path) {
        entries_ = null::Menus(title_);
        for (const null::Entry& e : entries_)
            if (e.path == path) return &e;
        return nullptr;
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

    // Pumps until the backend shows exactly `marked` marked in the radio menu.
    bool AxisShows(const std::string& marked) {
        return PumpUntil([&] {
            for (const char* label : {"No Spin", "Positive Spin", "Negative Spin"}) {
                const null::Entry* e = Shown({"Rotation", "X Rotation", label});
                if (e == nullptr || !e->checkable || e->marked != (marked == label)) return false;
            }
            return true;
        });
    }

    // Waits until `log` has one more message than `before`, then lets the
    // window's queue drain so that a second copy would show.
    bool WaitForDelivery(const DeliveryLog& log, size_t before) {
        const bool arrived = PumpUntil([&] { return log.Size() > before; });
        EXPECT_TRUE(RunIn(window_, [] {}));
        PumpFor(5ms);
        return arrived;
    }

    Watchdog watchdog;
    std::string title_;
    std::vector<null::Entry> entries_;
    TestWindow* window_ = nullptr;
    Recorder* recorder_ = nullptr;
    BMenu* axis_ = nullptr;
    BMenuItem* about_ = nullptr;
    BMenuItem* grid_ = nullptr;
    BMenuItem* stop_ = nullptr;
    BMenuItem* positive_ = nullptr;
    BMenuItem* negative_ = nullptr;
};

TEST_F(NullMenus, ChosenItemSendsItsMessageToItsTargetInTheTargetsThread) {
    enum Target { View, Window, App };
    struct Case {
        Path path;
        BMenuItem* item;
        uint32 what;
        Target target;
        int32 index;
    };
    const Case cases[] = {
        {{"Rotation", "X Rotation", "Positive Spin"}, positive_, kPositive, View, 1},
        {{"Rotation", "X Rotation", "No Spin"}, stop_, kStop, View, 0},
        {{"File", "About"}, about_, kAbout, App, 0},
        {{"File", "Show Grid"}, grid_, kGrid, Window, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item->Label());
        recorder_->log.Clear();
        window_->log.Clear();
        test_app->log.Clear();
        DeliveryLog* logs[] = {&recorder_->log, &window_->log, &test_app->log};
        ASSERT_TRUE(null::Choose(title_, c.path));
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
    EXPECT_FALSE(null::Choose(title_, {"File", "Nothing"}));
    EXPECT_FALSE(null::Choose(title_, {"Rotation", "X Rotation"})) << "a submenu is not an item to choose";
}

TEST_F(NullMenus, RadioMenuMarksExactlyTheChosenItem) {
    ASSERT_TRUE(AxisShows("No Spin"));
    const std::pair<const char*, BMenuItem*> steps[] = {{"Positive Spin", positive_},
                                                        {"Negative Spin", negative_},
                                                        {"No Spin", stop_},
                                                        {"Negative Spin", negative_},
                                                        {"Negative Spin", negative_}};
    for (const auto& [label, item] : steps) {
        SCOPED_TRACE(label);
        const size_t before = recorder_->log.Size();
        ASSERT_TRUE(null::Choose(title_, {"Rotation", "X Rotation", label}));
        ASSERT_TRUE(WaitForDelivery(recorder_->log, before));
        EXPECT_EQ(MarkedAxisItems(), std::vector<BMenuItem*>{item});
        EXPECT_TRUE(AxisShows(label));
    }
}

// Invoking is the window thread's work: while that thread is busy, a chosen
// item has marked nothing and sent nothing.
TEST_F(NullMenus, ChosenItemWaitsForTheWindowThread) {
    const sem_id release = create_sem(0, "release");
    std::atomic<bool> busy{false};
    TestWindow::Job* job = PostJob(window_, [&] {
        busy = true;
        acquire_sem_etc(release, 1, B_RELATIVE_TIMEOUT, 10'000'000);
    });
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return busy.load(); }));
    ASSERT_TRUE(null::Choose(title_, {"Rotation", "X Rotation", "Positive Spin"}));
    PumpFor(50ms);
    EXPECT_TRUE(stop_->IsMarked());
    EXPECT_FALSE(positive_->IsMarked());
    EXPECT_EQ(recorder_->log.Size(), 0u);
    EXPECT_TRUE(AxisShows("No Spin"));

    release_sem(release);
    ASSERT_TRUE(FinishJob(job));
    ASSERT_TRUE(WaitForDelivery(recorder_->log, 0));
    EXPECT_EQ(MarkedAxisItems(), std::vector<BMenuItem*>{positive_});
    EXPECT_TRUE(AxisShows("Positive Spin"));
    delete_sem(release);
}

// Marks and enabled states set in the window's thread reach the backend's
// menus; a disabled item cannot be chosen there, by path or by shortcut.
TEST_F(NullMenus, ModelChangesReachTheBackendsMenus) {
    ASSERT_TRUE(RunIn(window_, [&] { grid_->SetMarked(true); }));
    EXPECT_TRUE(PumpUntil([&] {
        const null::Entry* e = Shown({"File", "Show Grid"});
        return e != nullptr && e->marked && e->checkable;
    }));
    ASSERT_TRUE(RunIn(window_, [&] { grid_->SetMarked(false); }));
    EXPECT_TRUE(PumpUntil([&] {
        const null::Entry* e = Shown({"File", "Show Grid"});
        return e != nullptr && !e->marked && !e->checkable;
    }));
    ASSERT_TRUE(RunIn(window_, [&] { negative_->SetMarked(true); }));
    EXPECT_EQ(MarkedAxisItems(), std::vector<BMenuItem*>{negative_});
    EXPECT_TRUE(AxisShows("Negative Spin"));

    ASSERT_TRUE(RunIn(window_, [&] { positive_->SetEnabled(false); }));
    ASSERT_TRUE(PumpUntil([&] {
        const null::Entry* e = Shown({"Rotation", "X Rotation", "Positive Spin"});
        return e != nullptr && !e->enabled;
    }));
    EXPECT_FALSE(null::Choose(title_, {"Rotation", "X Rotation", "Positive Spin"}));
    EXPECT_FALSE(null::Press(title_, "Alt+X"));
    ASSERT_TRUE(RunIn(window_, [] {}));
    PumpFor(5ms);
    EXPECT_EQ(recorder_->log.Size(), 0u);
    EXPECT_EQ(MarkedAxisItems(), std::vector<BMenuItem*>{negative_});
}

// Shortcuts read as Linux users read them: B_COMMAND_KEY is Alt,
// B_CONTROL_KEY is Ctrl; pressed, they invoke their items.
TEST_F(NullMenus, ShortcutsReadAsAltAndCtrlAndInvokeTheirItems) {
    const std::map<Path, std::string> shortcuts = {
        {{"Rotation", "X Rotation", "Positive Spin"}, "Alt+X"},
        {{"Rotation", "X Rotation", "Negative Spin"}, "Ctrl+X"},
        {{"Rotation", "X Rotation", "No Spin"}, ""},
        {{"File", "About"}, ""},
    };
    for (const auto& [path, text] : shortcuts) {
        const null::Entry* e = Shown(path);
        ASSERT_NE(e, nullptr) << path.back();
        EXPECT_EQ(e->shortcut, text) << path.back();
    }
    const std::pair<const char*, BMenuItem*> presses[] = {
        {"Alt+X", positive_}, {"Ctrl+X", negative_}, {"Alt+X", positive_}};
    for (const auto& [keys, item] : presses) {
        SCOPED_TRACE(keys);
        recorder_->log.Clear();
        ASSERT_TRUE(null::Press(title_, keys));
        ASSERT_TRUE(WaitForDelivery(recorder_->log, 0));
        const std::vector<Delivery> got = recorder_->log.Entries();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].what, item->Message()->what);
        EXPECT_EQ(got[0].source, item);
        EXPECT_EQ(MarkedAxisItems(), std::vector<BMenuItem*>{item});
    }
    EXPECT_FALSE(null::Press(title_, "Alt+Q"));
}

// A backend names items by what its snapshot said and never follows the
// pointer: the window's thread does, and invokes only a live item of its own
// window. A name that is stale, another window's, or no item at all invokes
// nothing.
TEST_F(NullMenus, AChosenItemThatIsNotTheWindowsInvokesNothing) {
    const std::string otherTitle = UniqueTitle("other");
    auto* other = new TestWindow(BRect(10, 10, 109, 109), otherTitle.c_str());
    auto* otherBar = new BMenuBar(BRect(0, 0, 99, 19), "bar");
    auto* otherMenu = new BMenu("Other");
    auto* foreign = new BMenuItem("Foreign", new BMessage(kPositive));
    foreign->SetTarget(recorder_);
    otherMenu->AddItem(foreign);
    otherBar->AddItem(otherMenu);
    other->AddChild(otherBar);
    other->Show();
    auto* gone = new BMenuItem("Gone", new BMessage(kNegative));
    gone->SetTarget(recorder_);
    const BMenuItem* stale = gone;
    delete gone;
    const int notAnItem = 0;

    const kits::events::Window events = window_->Queue(kits::Internal::Key());
    struct Case {
        const char* name;
        const BMenuItem* item;
    };
    for (const Case& c : {Case{"another window's item", foreign}, Case{"a deleted item", stale},
                          Case{"no item at all", reinterpret_cast<const BMenuItem*>(&notAnItem)},
                          Case{"nothing", nullptr}}) {
        SCOPED_TRACE(c.name);
        kits::events::ItemChosen(events, c.item);
    }
    // Then one that is the window's own, to show the window's thread got there.
    kits::events::ItemChosen(events, negative_);
    ASSERT_TRUE(WaitForDelivery(recorder_->log, 0));
    const std::vector<Delivery> got = recorder_->log.Entries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].source, negative_);
    EXPECT_EQ(MarkedAxisItems(), std::vector<BMenuItem*>{negative_});
    EXPECT_TRUE(CloseWindow(other));
}

}  // namespace

