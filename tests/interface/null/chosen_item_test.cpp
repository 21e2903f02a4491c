// Chosen-item events that a backend could get wrong, on the backend without
// a display, where the test can send them itself.
#include <vector>

#include "app/Internal.h"
#include "backend/events.h"
#include "menus_fixture.h"

using namespace harness;

namespace {

// A backend names items by what its snapshot said and never follows the
// pointer: the window's thread does, and invokes only a live item of its own
// window. A name that is stale, another window's, or no item at all invokes
// nothing.
TEST_F(MenuTest, AChosenItemThatIsNotTheWindowsInvokesNothing) {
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

    const kits::events::WindowHandle events = window_->Queue(kits::Internal::Key());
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
