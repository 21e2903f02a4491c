// BAlert::Go(): shows a modal message box with the alert's title, text and
// buttons, blocks its caller until a button is pressed, and returns that
// button's index; from the main thread and from any other thread.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <thread>

#include "display_harness.h"
#include "interface/Alert.h"

using namespace harness;

namespace {

// The message box on screen, if there is one.
QMessageBox* ShownBox() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) return box;
    return nullptr;
}

struct SeenBox {
    QString title;
    QString text;
    QStringList buttons;
    bool laidOut = true;  // each button has a place of its own in the row
};

// The box's title, text and button labels, the buttons as they stand on
// screen from left to right.
SeenBox Describe(QMessageBox* box) {
    SeenBox seen{box->windowTitle(), box->text(), {}};
    QList<QAbstractButton*> buttons = box->buttons();
    std::stable_sort(buttons.begin(), buttons.end(), [box](QAbstractButton* a, QAbstractButton* b) {
        return a->mapTo(box, QPoint(0, 0)).x() < b->mapTo(box, QPoint(0, 0)).x();
    });
    for (QAbstractButton* button : buttons) seen.buttons << button->text();
    for (qsizetype n = 1; n < buttons.size(); ++n)
        if (buttons[n - 1]->mapTo(box, QPoint(0, 0)).x() == buttons[n]->mapTo(box, QPoint(0, 0)).x())
            seen.laidOut = false;
    return seen;
}

// Clicks the button with this label; false if the box has none.
bool Press(QMessageBox* box, const QString& label) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == label) {
            button->click();
            return true;
        }
    }
    return false;
}

struct AlertCase {
    const char* name;
    std::vector<const char*> buttons;
    int32 press;
};

class AlertTest : public ::testing::TestWithParam<AlertCase> {
protected:
    BAlert* MakeAlert() {
        const auto& b = GetParam().buttons;
        return new BAlert("Alert title", "The alert's text", b[0], b.size() > 1 ? b[1] : nullptr,
                          b.size() > 2 ? b[2] : nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT);
    }
    QStringList Labels() const {
        QStringList labels;
        for (const char* b : GetParam().buttons) labels << b;
        return labels;
    }
    void ExpectShown(const SeenBox& seen) {
        EXPECT_EQ(seen.title, "Alert title");
        EXPECT_EQ(seen.text, "The alert's text");
        EXPECT_EQ(seen.buttons.join(" | ").toStdString(), Labels().join(" | ").toStdString())
            << "the buttons, left to right";
        EXPECT_TRUE(seen.laidOut) << "the buttons share a place: no order to read";
    }
};

TEST_P(AlertTest, GoFromTheMainThreadReturnsThePressedButton) {
    const AlertCase& c = GetParam();
    SeenBox seen;
    bool pressed = false;
    // Runs inside Go()'s modal loop.
    QTimer presser;
    presser.setInterval(20);
    QObject::connect(&presser, &QTimer::timeout, [&] {
        QMessageBox* box = ShownBox();
        if (box == nullptr || pressed) return;
        seen = Describe(box);
        pressed = Press(box, c.buttons[size_t(c.press)]);
        presser.stop();
    });
    presser.start();

    int32 result;
    {
        Watchdog watchdog;
        result = MakeAlert()->Go();
    }
    EXPECT_TRUE(pressed);
    EXPECT_EQ(result, c.press);
    ExpectShown(seen);
    EXPECT_EQ(ShownBox(), nullptr);
}

TEST_P(AlertTest, GoFromAnotherThreadBlocksItUntilPressed) {
    const AlertCase& c = GetParam();
    std::atomic<bool> returned{false};
    std::atomic<int32> result{-100};
    BAlert* alert = MakeAlert();
    std::thread caller([&] {
        result = alert->Go();
        returned = true;
    });

    QMessageBox* box = nullptr;
    EXPECT_TRUE(PumpUntil([&] { return (box = ShownBox()) != nullptr; }));
    if (box != nullptr) {
        PumpFor(100ms);
        EXPECT_FALSE(returned) << "Go() returned before any button was pressed";
        ExpectShown(Describe(box));
        EXPECT_TRUE(Press(box, c.buttons[size_t(c.press)]));
    }
    EXPECT_TRUE(PumpUntil([&] { return returned.load(); }));
    {
        Watchdog watchdog;
        caller.join();
    }
    EXPECT_EQ(result, c.press);
    EXPECT_TRUE(PumpUntil([] { return ShownBox() == nullptr; }));
}

INSTANTIATE_TEST_SUITE_P(Buttons, AlertTest,
                         ::testing::Values(AlertCase{"OneButton", {"fine"}, 0},
                                           AlertCase{"FirstOfThree", {"OK", "Cancel", "Maybe"}, 0},
                                           AlertCase{"SecondOfThree", {"OK", "Cancel", "Maybe"}, 1},
                                           AlertCase{"LastOfThree", {"OK", "Cancel", "Maybe"}, 2},
                                           AlertCase{"SecondOfTwo", {"Yes", "No"}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each kind of alert shows the icon a desktop shows for it: an info alert
// and an idea (a hint, which desktops have no icon of its own for) inform,
// a warning warns, a stop alert says that something failed; an empty one
// has none. The icon names the kind for assistive technology.
struct KindCase {
    const char* name;
    alert_type type;
    QMessageBox::Icon icon;
    const char* spoken;  // the icon's accessible name; none without an icon
};

class AlertKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(AlertKindTest, ShowsTheIconOfItsKind) {
    const KindCase& c = GetParam();
    bool seen = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString spoken;
    bool iconShown = false;
    QTimer presser;
    presser.setInterval(20);
    QObject::connect(&presser, &QTimer::timeout, [&] {
        QMessageBox* box = ShownBox();
        if (box == nullptr || seen) return;
        seen = true;
        icon = box->icon();
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->pixmap().isNull()) continue;
            iconShown = label->isVisible();
            spoken = label->accessibleName();
        }
        Press(box, "fine");
        presser.stop();
    });
    presser.start();
    {
        Watchdog watchdog;
        (new BAlert("", "The alert's text", "fine", nullptr, nullptr, B_WIDTH_AS_USUAL, c.type))->Go();
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(iconShown, c.spoken != nullptr) << "an icon drawn";
    if (c.spoken != nullptr) {
        EXPECT_EQ(spoken.toStdString(), c.spoken);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AlertKindTest,
                         ::testing::Values(KindCase{"Info", B_INFO_ALERT, QMessageBox::Information, "Information"},
                                           KindCase{"Idea", B_IDEA_ALERT, QMessageBox::Information, "Idea"},
                                           KindCase{"Warning", B_WARNING_ALERT, QMessageBox::Warning, "Warning"},
                                           KindCase{"Stop", B_STOP_ALERT, QMessageBox::Critical, "Stop"},
                                           KindCase{"Empty", B_EMPTY_ALERT, QMessageBox::NoIcon, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
