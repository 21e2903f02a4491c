// The icon of an alert's kind, as a desktop shows it in a message box.
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <string>

#include "interface/Alert.h"
#include "user.h"

using namespace harness;

namespace {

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
        QMessageBox* box = user::ShownBox();
        if (box == nullptr || seen) return;
        seen = true;
        icon = box->icon();
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->pixmap().isNull()) continue;
            iconShown = label->isVisible();
            spoken = label->accessibleName();
        }
        user::PressButton(box, "fine");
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
