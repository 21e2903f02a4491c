// Resizing modes: when the window's size changes, each view's frame follows
// its resizing mode, in the kit (Frame() in the window's thread) and on
// screen (its widget's geometry).
#include <QPointer>
#include <QWidget>

#include "display_harness.h"
#include "interface/View.h"

using namespace harness;

namespace {

struct ViewCase {
    const char* name;
    uint32 mode;
    BRect frame;  // in the 400 × 300 window
    // The frame once the window has grown by dw × dh.
    BRect (*expected)(BRect frame, float dw, float dh);
};

// Each function moves the edges its mode ties to the right or bottom. Growing by 200 × 150 takes
// the "right, bottom" view from (350, 250, 379, 279) to (550, 400, 579, 429); negative amounts
// shrink by the same sums.
const ViewCase kViews[] = {
    {"all sides", B_FOLLOW_ALL_SIDES, BRect(10, 30, 389, 289),
     [](BRect f, float dw, float dh) { return BRect(f.left, f.top, f.right + dw, f.bottom + dh); }},
    {"left right, top", B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP, BRect(0, 0, 399, 19),
     [](BRect f, float dw, float) { return BRect(f.left, f.top, f.right + dw, f.bottom); }},
    {"right, bottom", B_FOLLOW_RIGHT | B_FOLLOW_BOTTOM, BRect(350, 250, 379, 279),
     [](BRect f, float dw, float dh) { return BRect(f.left + dw, f.top + dh, f.right + dw, f.bottom + dh); }},
    {"left, top", B_FOLLOW_LEFT | B_FOLLOW_TOP, BRect(5, 25, 14, 34),
     [](BRect f, float, float) { return f; }},
};

// A BRect includes its right and bottom edges, so Width() is one less than the pixels covered: 10
// to 389 gives 379, hence a QRect 380 wide.
QRect PixelRect(BRect r) {
    return QRect(int(r.left), int(r.top), int(r.Width()) + 1, int(r.Height()) + 1);
}

// Matches the exact geometry among direct children only; `parent` must not be null.
QWidget* ChildAt(QWidget* parent, const QRect& geometry) {
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->geometry() == geometry) return child;
    return nullptr;
}

TEST(ResizeTest, ViewsFollowTheirResizingModes) {
    const std::string title = UniqueTitle("resize");
    auto* window = new TestWindow(BRect(300, 100, 699, 399), title.c_str());
    std::vector<BView*> views;
    for (const ViewCase& v : kViews) {
        views.push_back(new BView(v.frame, v.name, v.mode, 0));
        window->AddChild(views.back());
    }
    window->Show();
    QWidget* top = ShownTopLevel(title);
    ASSERT_NE(top, nullptr);
    // Kept in the order of kViews, as `views` is, so one index serves all three. A QPointer turns
    // null if its widget is destroyed, which the loop below checks before using it.
    std::vector<QPointer<QWidget>> widgets;
    for (const ViewCase& v : kViews) {
        // Looked up once, at the starting frames; the later checks then follow these same widgets
        // rather than whichever one has the expected geometry.
        widgets.emplace_back(ChildAt(top, PixelRect(v.frame)));
        ASSERT_FALSE(widgets.back().isNull()) << v.name;
    }

    const float width0 = 399, height0 = 299;
    // Grow, then shrink below the first size.
    for (auto [width, height] : {std::pair{599.f, 449.f}, std::pair{299.f, 199.f}}) {
        SCOPED_TRACE(testing::Message() << "window " << width + 1 << " x " << height + 1);
        // Returns once the Qt window and the kit agree on the size, so the frames below are not
        // read halfway through a resize.
        ASSERT_TRUE(ResizeAndSettle(window, top, width, height));

        std::vector<BRect> frames;
        ASSERT_TRUE(RunIn(window, [&] {
            for (BView* view : views) frames.push_back(view->Frame());
        }));
        for (size_t i = 0; i < views.size(); ++i) {
            const ViewCase& v = kViews[i];
            // The change is counted from the first size, not from the previous step: the second
            // pass uses -100 × -100, though the window has just shrunk by 300 × 250. An error left
            // over from growing would therefore show.
            const BRect want = v.expected(v.frame, width - width0, height - height0);
            SCOPED_TRACE(v.name);
            EXPECT_EQ(frames[i], want);
            ASSERT_FALSE(widgets[i].isNull());
            EXPECT_EQ(widgets[i]->geometry(), PixelRect(want));
        }
    }
    EXPECT_TRUE(CloseWindow(window));
}

}  // namespace
