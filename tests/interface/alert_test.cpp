// BAlert::Go(): shows the alert's title, text and buttons, blocks its caller
// until a button is pressed, and returns that button's index; from the main
// thread and from any other thread.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "interface/Alert.h"
#include "user.h"

using namespace harness;

namespace {

struct AlertCase {
    const char* name;
    std::vector<const char*> buttons;
    // Index into buttons, used both as the button to press and as the value Go() must return.
    // Pressed() does not check it, so it has to be below buttons.size().
    int32 press;
};

class AlertTest : public ::testing::TestWithParam<AlertCase> {
protected:
    BAlert* MakeAlert() {
        const auto& b = GetParam().buttons;
        // b[0] is read unchecked, so a case needs at least one button. A fourth would be dropped
        // here and ExpectShown() would then fail. For {"Yes", "No"} the labels passed are "Yes",
        // "No" and nullptr.
        return new BAlert("Alert title", "The alert's text", b[0], b.size() > 1 ? b[1] : nullptr,
                          b.size() > 2 ? b[2] : nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT);
    }
    // The label of the button the case presses.
    std::string Pressed() const { return GetParam().buttons[size_t(GetParam().press)]; }

    void ExpectShown(const user::SeenAlert& seen) {
        EXPECT_EQ(seen.title, "Alert title");
        EXPECT_EQ(seen.text, "The alert's text");
        EXPECT_EQ(seen.buttons, std::vector<std::string>(GetParam().buttons.begin(), GetParam().buttons.end()))
            << "the buttons, in the order Go() numbers them";
    }
};

TEST_P(AlertTest, GoFromTheMainThreadReturnsThePressedButton) {
    const AlertCase& c = GetParam();
    // Set up before Go(), which blocks this thread and leaves no later chance to arrange the
    // press.
    user::AlertAnswer answer(c.press, Pressed());
    int32 result;
    {
        Watchdog watchdog;
        result = MakeAlert()->Go();
    }
    EXPECT_TRUE(answer.Answered());
    EXPECT_EQ(result, c.press);
    ExpectShown(answer.Seen());
}

TEST_P(AlertTest, GoFromAnotherThreadBlocksItUntilPressed) {
    const AlertCase& c = GetParam();
    user::AlertAnswer answer(c.press, Pressed(), user::AlertAnswer::kHeld);
    std::atomic<bool> returned{false};
    // No case presses -100, so a result that was never stored cannot pass for a button.
    std::atomic<int32> result{-100};
    BAlert* alert = MakeAlert();
    std::thread caller([&] {
        // Stored before returned is set, so a thread that sees returned as true also reads the
        // final result.
        result = alert->Go();
        returned = true;
    });

    EXPECT_TRUE(answer.StandUnanswered(user::kQuiet));
    EXPECT_FALSE(returned) << "Go() returned before any button was pressed";
    answer.Release();
    // Pumps before joining, because join() would block the main thread without running its loop
    // while Go() may still depend on it.
    EXPECT_TRUE(PumpUntil([&] { return returned.load(); }));
    {
        Watchdog watchdog;
        caller.join();
    }
    EXPECT_EQ(result, c.press);
    EXPECT_TRUE(PumpUntil([&] { return answer.Answered(); }));
    ExpectShown(answer.Seen());
}

// In LastOfThree, press 2 makes Pressed() give "Maybe", and Go() must return 2.
INSTANTIATE_TEST_SUITE_P(Buttons, AlertTest,
                         ::testing::Values(AlertCase{"OneButton", {"fine"}, 0},
                                           AlertCase{"FirstOfThree", {"OK", "Cancel", "Maybe"}, 0},
                                           AlertCase{"SecondOfThree", {"OK", "Cancel", "Maybe"}, 1},
                                           AlertCase{"LastOfThree", {"OK", "Cancel", "Maybe"}, 2},
                                           AlertCase{"SecondOfTwo", {"Yes", "No"}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
