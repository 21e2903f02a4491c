// A menu bar that resizes to fit is as tall as its titles need in the
// toolkit's font, never less than its frame, and again whenever the font
// changes; a view whose frame starts in such a bar's rows starts below the
// bar once the bar grows past its frame, its bottom edge kept. A bar that
// does not resize to fit keeps its frame, and the view its own.
#include <QApplication>
#include <QFont>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include <string>

#include "display_harness.h"
#include "interface/MenuBar.h"
#include "interface/View.h"

using namespace harness;

namespace {

// The window is 400 x 300; the bar's frame covers rows 0 to 20 and the
// view's starts in the bar's last row, as a program that stacks them does.
const BRect kBarFrame(0, 0, 399, 20);
const BRect kViewFrame(0, 20, 399, 299);
const QRect kBarRect(0, 0, 400, 21);
const QRect kViewRect(0, 20, 400, 280);

struct WindowWidgets {
    TestWindow* window = nullptr;
    QPointer<QMenuBar> bar;
    QPointer<QWidget> view;
};

WindowWidgets ShowWindow(const std::string& title, bool fit) {
    WindowWidgets shown;
    shown.window = new TestWindow(BRect(300, 100, 699, 399), title.c_str());
    shown.window->AddChild(new BView(kViewFrame, "view", B_FOLLOW_ALL_SIDES, 0));
    auto* bar = new BMenuBar(kBarFrame, "menubar", B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP, B_ITEMS_IN_ROW, fit);
    for (const char* name : {"File", "Rotation"}) {
        auto* menu = new BMenu(name);
        menu->AddItem(new BMenuItem("Item", nullptr));
        bar->AddItem(menu);
    }
    shown.window->AddChild(bar);
    shown.window->Show();
    QWidget* top = ShownTopLevel(title);
    if (top == nullptr) return shown;
    shown.bar = top->findChild<QMenuBar*>();
    for (QWidget* child : top->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child != shown.bar.data()) shown.view = child;
    return shown;
}

std::string Text(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

// The lowest row a title of the bar takes, plus one: what its titles need.
int TitlesBottom(QMenuBar* bar) {
    int bottom = 0;
    for (QAction* action : bar->actions()) bottom = std::max(bottom, bar->actionGeometry(action).bottom() + 1);
    return bottom;
}

// Sets the application's font to `pixels` high and back when it goes.
class FontSize {
public:
    explicit FontSize(int pixels) : old_(QApplication::font()) {
        QFont font = old_;
        font.setPixelSize(pixels);
        QApplication::setFont(font);
    }
    ~FontSize() { QApplication::setFont(old_); }

private:
    QFont old_;
};

// A font so large that no bar of 21 rows holds its titles.
constexpr int kLargePixels = 40;

TEST(MenuBarFitTest, GrowsWithItsFontAndTheViewStartsBelowIt) {
    const std::string title = UniqueTitle("menubar-fit");
    WindowWidgets shown = ShowWindow(title, true);
    ASSERT_FALSE(shown.bar.isNull());
    ASSERT_FALSE(shown.view.isNull());
    // In the usual font the bar's frame holds the titles: both keep their frames.
    ASSERT_LE(TitlesBottom(shown.bar), kBarRect.height()) << "the test's usual font is too large for it";
    EXPECT_TRUE(PumpUntil([&] { return shown.bar->geometry() == kBarRect; }, kDeadline)) << Text(shown.bar->geometry());
    EXPECT_EQ(shown.view->geometry(), kViewRect);
    {
        const FontSize large(kLargePixels);
        // Taller, as tall as its titles need, the full width still; the
        // view below it down to its own bottom edge.
        auto fits = [&] {
            const QRect bar = shown.bar->geometry();
            return bar.height() > kBarRect.height() && TitlesBottom(shown.bar) <= bar.height() &&
                   bar.width() == kBarRect.width() && shown.view->geometry().top() == bar.bottom() + 1;
        };
        EXPECT_TRUE(PumpUntil(fits, kDeadline)) << "bar " << Text(shown.bar->geometry()) << ", titles down to row "
                                                << TitlesBottom(shown.bar) << ", view "
                                                << Text(shown.view->geometry());
        EXPECT_EQ(shown.view->geometry().bottom(), kViewRect.bottom());
        EXPECT_EQ(shown.view->geometry().width(), kViewRect.width());
    }
    // The font back: so are the frames.
    EXPECT_TRUE(PumpUntil([&] { return shown.bar->geometry() == kBarRect && shown.view->geometry() == kViewRect; },
                          kDeadline))
        << "bar " << Text(shown.bar->geometry()) << ", view " << Text(shown.view->geometry());
    EXPECT_TRUE(CloseWindow(shown.window));
}

TEST(MenuBarFitTest, ABarThatDoesNotFitKeepsItsFrame) {
    const std::string title = UniqueTitle("menubar-kept");
    WindowWidgets shown = ShowWindow(title, false);
    ASSERT_FALSE(shown.bar.isNull());
    ASSERT_FALSE(shown.view.isNull());
    {
        const FontSize large(kLargePixels);
        // The titles no longer fit its rows, and still it keeps them.
        EXPECT_TRUE(PumpUntil([&] { return TitlesBottom(shown.bar) > kBarRect.height(); }, kDeadline));
        PumpFor(100ms);
        EXPECT_EQ(shown.bar->geometry(), kBarRect);
        EXPECT_EQ(shown.view->geometry(), kViewRect);
    }
    EXPECT_TRUE(CloseWindow(shown.window));
}

}  // namespace
