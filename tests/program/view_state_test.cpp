// The view's control state without a display: what a new view holds, what
// each message code does to it, how the angles turn, and what 'CRUN' does
// with the menu item that sent it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/Handler.h"
#include "app/Message.h"
#include "interface/Menu.h"
#include "interface/MenuItem.h"
#include "kernel/OS.h"
#include "voView.h"

namespace {

// Be rectangles include both edges, so this frame is 411 by 391 pixels.
const BRect kFrame(0, 20, 410, 410);

// The view's control state at one moment.
struct State {
    // Plain copies of the view's atomics. Tables and checks fill this by position, as in {1, 1, 0,
    // false, true}, so the field order must stay as it is.
    float xSpin, ySpin, zSpin;
    bool runFlag, stepFlag;
};

// Five separate loads, not one atomic read. The result is consistent because the views here are in
// no window and the test thread alone changes them.
State Snapshot(const voView& view) {
    return {view.xSpin.load(), view.ySpin.load(), view.zSpin.load(), view.runFlag.load(), view.stepFlag.load()};
}

// std::to_string writes floats with six decimals and flags as 0 or 1: "spins (1.000000, 1.000000,
// 0.000000) run 0 step 1".
std::string Describe(const State& s) {
    return "spins (" + std::to_string(s.xSpin) + ", " + std::to_string(s.ySpin) + ", " + std::to_string(s.zSpin) +
           ") run " + std::to_string(s.runFlag) + " step " + std::to_string(s.stepFlag);
}

// Exact float comparison is enough, since the spins compared here are whole numbers (-1, 0 or 1)
// that were assigned, not computed.
bool Same(const State& a, const State& b) {
    return a.xSpin == b.xSpin && a.ySpin == b.ySpin && a.zSpin == b.zSpin && a.runFlag == b.runFlag &&
           a.stepFlag == b.stepFlag;
}

// Calls the handler directly, with no looper or queue between, so the new state can be read as
// soon as this returns. The message has no "source" field, so a 'CRUN' sent this way has no item
// to mark.
void Send(voView& view, uint32 what) {
    BMessage message(what);
    view.MessageReceived(&message);
}

// A handler that keeps what reaches it.
class Probe : public BHandler {
public:
    Probe() : BHandler("probe") {}
    void MessageReceived(BMessage* message) override {
        // Keeps the pointer, not a copy, so a test can check that the very same message object
        // arrived. It may be followed only while the sender's message lives; the code is stored
        // separately and stays usable afterwards.
        received.push_back(message);
        codes.push_back(message->what);
        // A message without the field leaves -1 here, which cannot be mistaken for the 77 that the
        // forwarding test sends.
        if (message->FindInt32("tag", &tag) != B_OK) tag = -1;
    }
    std::vector<BMessage*> received;
    std::vector<uint32> codes;
    int32 tag = -1;
};

// A failed lookup is recorded against the running test but does not stop it; the struct starts
// zeroed so that the caller never reads indeterminate fields.
sem_info Info(sem_id sem) {
    sem_info info{};
    EXPECT_EQ(get_sem_info(sem, &info), B_OK);
    return info;
}

}  // namespace

TEST(ViewConstruction, BaseViewAndInitialState) {
    voView view(kFrame);
    EXPECT_STREQ(view.Name(), "GL Vorbelle view");
    EXPECT_EQ(view.ResizingMode(), 0x1234u);
    EXPECT_EQ(view.Flags(), 0u);
    EXPECT_EQ(view.Options(), 0x22u);
    EXPECT_EQ(view.Frame(), kFrame);
    EXPECT_EQ(view.Window(), nullptr);

    // A new view is set to turn about X and Y but not Z, with running off and the step flag
    // already on.
    EXPECT_TRUE(Same(Snapshot(view), State{1, 1, 0, false, true})) << Describe(Snapshot(view));
    EXPECT_FALSE(view.quitFlag.load());
    EXPECT_EQ(view.xAngle, 0);
    EXPECT_EQ(view.yAngle, 0);
    EXPECT_EQ(view.zAngle, 0);
}

TEST(ViewConstruction, MakesTheBoardSemaphores) {
    auto first = std::make_unique<voView>(kFrame);
    // The ids live in globals that the next view's constructor overwrites, so the first pair has
    // to be copied before the second view is made.
    const sem_id firstRead = read_board_sem, firstWrite = write_board_sem;
    ASSERT_GT(firstRead, 0);
    ASSERT_GT(firstWrite, 0);
    EXPECT_NE(firstRead, firstWrite);
    // Ids rise in the order of creation: "read" is made first.
    EXPECT_LT(firstRead, firstWrite);

    // With "read" at 0 and "write" at 1, an acquire of "write" succeeds at once while an acquire
    // of "read" waits for a release.
    const sem_info read = Info(read_board_sem), write = Info(write_board_sem);
    EXPECT_STREQ(read.name, "read");
    EXPECT_EQ(read.count, 0);
    EXPECT_STREQ(write.name, "write");
    EXPECT_EQ(write.count, 1);

    // A second view makes a fresh pair; it does not reuse the first one's.
    release_sem(firstRead);
    // The release above raised the first "read" semaphore to 1, so a view that kept the old pair
    // would fail the count check below as well as the id checks. The first view is still alive, so
    // the two pairs have to coexist.
    voView second(kFrame);
    EXPECT_NE(read_board_sem, firstRead);
    EXPECT_NE(write_board_sem, firstWrite);
    EXPECT_EQ(Info(read_board_sem).count, 0);
    EXPECT_EQ(Info(write_board_sem).count, 1);
}

// Each row: codes sent in turn to a new view, and the state afterwards.
struct CodeCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<uint32> codes;
    State expected;
};

class ViewCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ViewCodes, SetTheState) {
    const CodeCase& c = GetParam();
    voView view(kFrame);
    // Start from a state that every code can visibly change.
    view.stepFlag = false;
    // The constructor leaves the Z spin at 0, where 'ZSTP' would change nothing that could be
    // seen.
    view.zSpin = 1;
    for (uint32 code : c.codes) Send(view, code);
    const State got = Snapshot(view);
    EXPECT_TRUE(Same(got, c.expected)) << "got " << Describe(got) << ", expected " << Describe(c.expected);
    // Codes set spins and flags only; the angles move in SpinCalc(), which is not called here.
    EXPECT_EQ(view.xAngle, 0);
    EXPECT_EQ(view.yAngle, 0);
    EXPECT_EQ(view.zAngle, 0);
    EXPECT_FALSE(view.quitFlag.load());
}

// The YPOS and ZPOS rows first move their axis away from 1: the start value is already 1, so the
// positive code alone would show no change.
INSTANTIATE_TEST_SUITE_P(
    Table, ViewCodes,
    ::testing::Values(
        // Start: spins (1, 1, 1), run off, step off.
        CodeCase{"XPOS", {kXPos}, {1, 1, 1, false, false}}, CodeCase{"XNEG", {kXNeg}, {-1, 1, 1, false, false}},
        CodeCase{"XSTP", {kXStop}, {0, 1, 1, false, false}}, CodeCase{"YPOS", {kYNeg, kYPos}, {1, 1, 1, false, false}},
        CodeCase{"YNEG", {kYNeg}, {1, -1, 1, false, false}}, CodeCase{"YSTP", {kYStop}, {1, 0, 1, false, false}},
        CodeCase{"ZPOS", {kZStop, kZPos}, {1, 1, 1, false, false}}, CodeCase{"ZNEG", {kZNeg}, {1, 1, -1, false, false}},
        CodeCase{"ZSTP", {kZStop}, {1, 1, 0, false, false}}, CodeCase{"STEP", {kStep}, {1, 1, 1, false, true}},
        CodeCase{"CRUN", {kContinuousRun}, {1, 1, 1, true, false}},
        // Codes assign: repeating one changes nothing more.
        CodeCase{"XPOS_twice", {kXPos, kXPos}, {1, 1, 1, false, false}},
        CodeCase{"XNEG_twice", {kXNeg, kXNeg}, {-1, 1, 1, false, false}},
        CodeCase{"ZNEG_then_ZPOS", {kZNeg, kZPos}, {1, 1, 1, false, false}},
        CodeCase{"YNEG_then_YSTP", {kYNeg, kYStop}, {1, 0, 1, false, false}},
        CodeCase{"STEP_twice", {kStep, kStep}, {1, 1, 1, false, true}},
        // 'CRUN' toggles.
        CodeCase{"CRUN_twice", {kContinuousRun, kContinuousRun}, {1, 1, 1, false, false}},
        CodeCase{"CRUN_three_times", {kContinuousRun, kContinuousRun, kContinuousRun}, {1, 1, 1, true, false}},
        CodeCase{"all_axes", {kXNeg, kYStop, kZNeg, kStep}, {-1, 0, -1, false, true}}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

TEST(ViewCodes, OtherCodesReachTheNextHandlerUnchanged) {
    // Several of these differ from a real code by one letter or by case alone, so a match that
    // ignored case or compared only part of the code would be caught.
    const uint32 others[] = {FourCC("ABCD"), 0, FourCC("XPOs"), FourCC("xpos"), FourCC("CRUM"), FourCC("_QRQ")};
    for (uint32 code : others) {
        SCOPED_TRACE(code);
        // A new view and probe for each code, so exactly one received message is expected every
        // time.
        voView view(kFrame);
        Probe probe;
        view.SetNextHandler(&probe);
        const State before = Snapshot(view);

        BMessage message(code);
        // Shows that the message's data arrives along with its code.
        message.AddInt32("tag", 77);
        view.MessageReceived(&message);

        ASSERT_EQ(probe.received.size(), 1u);
        EXPECT_EQ(probe.received[0], &message);
        EXPECT_EQ(probe.codes[0], code);
        EXPECT_EQ(probe.tag, 77);
        EXPECT_EQ(message.what, code);
        EXPECT_TRUE(Same(Snapshot(view), before)) << Describe(Snapshot(view));
    }
}

TEST(ViewCodes, OwnCodesAreNotPassedOn) {
    const uint32 own[] = {kXPos, kXNeg, kXStop, kYPos, kYNeg, kYStop, kZPos, kZNeg, kZStop, kStep, kContinuousRun};
    // One view can serve for all the codes, because the test looks only at what the probe received
    // and not at the state they leave behind.
    voView view(kFrame);
    Probe probe;
    view.SetNextHandler(&probe);
    for (uint32 code : own) Send(view, code);
    EXPECT_TRUE(probe.codes.empty());
}

// --- 'CRUN' and its source --------------------------------------------------

TEST(ContinuousRun, MarksTheLiveSourceItemWithTheNewRunFlag) {
    voView view(kFrame);
    BMenu menu("Options");
    auto* item = new BMenuItem("Continuous", new BMessage(kContinuousRun));
    // The menu owns the item from here on and deletes it. The item below is on the stack, so it
    // must never be added to a menu.
    menu.AddItem(item);
    BMenuItem loose("Loose", nullptr);  // in no menu at all

    for (BMenuItem* source : {item, &loose}) {
        SCOPED_TRACE(source->Label());
        // Each pass toggles twice and so ends with running off, which is what the next source
        // needs to start from.
        ASSERT_FALSE(view.runFlag.load());
        BMessage message(kContinuousRun);
        message.AddPointer("source", source);

        view.MessageReceived(&message);
        EXPECT_TRUE(view.runFlag.load());
        EXPECT_TRUE(source->IsMarked());

        view.MessageReceived(&message);
        EXPECT_FALSE(view.runFlag.load());
        EXPECT_FALSE(source->IsMarked());
    }
}

TEST(ContinuousRun, FollowsTheRunFlagNotTheItemsMark) {
    // An item already marked while running is off: the mark becomes the new
    // flag, it is not flipped.
    voView view(kFrame);
    // Flag and mark are made to disagree in both directions. Here running is off and the item
    // marked: the flag becomes true and the mark stays, where a flipped mark would be cleared.
    BMenuItem item("Continuous", nullptr);
    item.SetMarked(true);
    BMessage message(kContinuousRun);
    message.AddPointer("source", &item);
    view.MessageReceived(&message);
    EXPECT_TRUE(view.runFlag.load());
    EXPECT_TRUE(item.IsMarked());
    view.runFlag = true;
    // The opposite case: running is on and the item unmarked. The flag becomes false and the mark
    // stays off, where a flipped mark would be set.
    item.SetMarked(false);
    view.MessageReceived(&message);
    EXPECT_FALSE(view.runFlag.load());
    EXPECT_FALSE(item.IsMarked());
}

// Each row fills "source" in a way that names no live item; the flag still
// toggles and the bystander item stays unmarked.
struct BadSource {
    const char* name;
    // A plain function pointer, so the rows' lambdas cannot capture anything. The bystander is
    // passed in so that a row can offer its real address under a wrong name or type, or slightly
    // displaced.
    void (*fill)(BMessage& message, BMenuItem* bystander);
};

class ContinuousRunBadSource : public ::testing::TestWithParam<BadSource> {};

TEST_P(ContinuousRunBadSource, TogglesAndMarksNothing) {
    voView view(kFrame);
    BMenuItem bystander("Continuous", nullptr);
    BMessage message(kContinuousRun);
    GetParam().fill(message, &bystander);

    view.MessageReceived(&message);
    // An unusable source must not stop the toggle itself: the flag goes on and then off again,
    // just as with a good one.
    EXPECT_TRUE(view.runFlag.load());
    EXPECT_FALSE(bystander.IsMarked());
    view.MessageReceived(&message);
    EXPECT_FALSE(view.runFlag.load());
    EXPECT_FALSE(bystander.IsMarked());
}

// The first rows have no pointer field called "source": it is absent, named differently or of
// another type, even where an int64 holds the item's true address. The later rows do hold a
// pointer, but to nothing, to a message, 8 bytes into an item or to a deleted item, so being a
// non-null pointer cannot be enough for the view to use it.
INSTANTIATE_TEST_SUITE_P(
    Table, ContinuousRunBadSource,
    ::testing::Values(
        BadSource{"missing", [](BMessage&, BMenuItem*) {}},
        BadSource{"other_name", [](BMessage& m, BMenuItem* b) { m.AddPointer("sender", b); }},
        BadSource{"int64_address",
                  [](BMessage& m, BMenuItem* b) { m.AddInt64("source", int64(reinterpret_cast<intptr_t>(b))); }},
        BadSource{"int32", [](BMessage& m, BMenuItem*) { m.AddInt32("source", 1); }},
        BadSource{"string", [](BMessage& m, BMenuItem* b) { m.AddString("source", b->Label()); }},
        BadSource{"null_pointer", [](BMessage& m, BMenuItem*) { m.AddPointer("source", nullptr); }},
        BadSource{"pointer_to_a_message", [](BMessage& m, BMenuItem*) { m.AddPointer("source", &m); }},
        BadSource{"pointer_into_the_item",
                  [](BMessage& m, BMenuItem* b) { m.AddPointer("source", reinterpret_cast<char*>(b) + 8); }},
        BadSource{"deleted_item",
                  [](BMessage& m, BMenuItem*) {
                      // Deleted before the message is handled, so the address once belonged to a
                      // real item but no longer does.
                      auto* gone = new BMenuItem("Gone", nullptr);
                      m.AddPointer("source", gone);
                      delete gone;
                  }}),
    [](const ::testing::TestParamInfo<BadSource>& info) { return std::string(info.param.name); });

// --- SpinCalc ---------------------------------------------------------------

namespace {

// Pointers to members let one loop cover all three axes. In this array and the four below, the
// same index must mean the same axis: 0 for X, 1 for Y, 2 for Z.
int32 voView::*const kAngles[3] = {&voView::xAngle, &voView::yAngle, &voView::zAngle};
std::atomic<float> voView::*const kSpins[3] = {&voView::xSpin, &voView::ySpin, &voView::zSpin};
const uint32 kPos[3] = {kXPos, kYPos, kZPos};
const uint32 kNeg[3] = {kXNeg, kYNeg, kZNeg};
const uint32 kStop[3] = {kXStop, kYStop, kZStop};

// Stops every axis, then sends `code`.
void SpinOnly(voView& view, uint32 code) {
    // Needed because a new view already spins about X and Y; without the stops those angles would
    // move too and the checks on the other axes would fail.
    for (uint32 stop : kStop) Send(view, stop);
    Send(view, code);
}

}  // namespace

TEST(SpinCalc, FreshViewTurnsXAndYOnly) {
    voView view(kFrame);
    view.SpinCalc();
    // One step adds int32(2 * 1) = 2 where the spin is 1, and nothing on Z, where it is 0.
    EXPECT_EQ(view.xAngle, 2);
    EXPECT_EQ(view.yAngle, 2);
    EXPECT_EQ(view.zAngle, 0);
}

TEST(SpinCalc, FullTurnsOnEachAxis) {
    for (int axis = 0; axis < 3; ++axis) {
        for (int dir : {+1, -1}) {
            SCOPED_TRACE("axis " + std::to_string(axis) + " direction " + std::to_string(dir));
            voView view(kFrame);
            SpinOnly(view, dir > 0 ? kPos[axis] : kNeg[axis]);
            // Two turns: 2, 4, ... 358, 0, 2, ... (or the same below zero).
            for (int n = 1; n <= 360; ++n) {
                view.SpinCalc();
                // For n = 179 this gives 358, for n = 180 it gives 0 and for n = 181 it gives 2;
                // with direction -1 the same values are negative.
                const int32 expected = dir * ((2 * n) % 360);
                // An assertion that ends the test at the first wrong step, so one error does not
                // repeat for the rest of the 360.
                ASSERT_EQ(view.*kAngles[axis], expected) << "after " << n << " steps";
                for (int other = 0; other < 3; ++other) {
                    if (other != axis) {
                        ASSERT_EQ(view.*kAngles[other], 0);
                    }
                }
            }
        }
    }
}

TEST(SpinCalc, ChangingTheSpinKeepsTheAngle) {
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE("axis " + std::to_string(axis));
        voView view(kFrame);
        SpinOnly(view, kPos[axis]);
        // 50 steps of 2 degrees give the 100 checked next.
        for (int n = 0; n < 50; ++n) view.SpinCalc();
        ASSERT_EQ(view.*kAngles[axis], 100);

        Send(view, kStop[axis]);
        // With the spin at 0 the steps add nothing, so stopping holds the angle and does not reset
        // it.
        for (int n = 0; n < 5; ++n) view.SpinCalc();
        EXPECT_EQ(view.*kAngles[axis], 100);

        Send(view, kNeg[axis]);
        std::vector<int32> seen;
        for (int n = 0; n < 3; ++n) {
            view.SpinCalc();
            seen.push_back(view.*kAngles[axis]);
        }
        EXPECT_EQ(seen, (std::vector<int32>{98, 96, 94}));

        // Down through zero the remainder keeps its sign.
        for (int n = 0; n < 47; ++n) view.SpinCalc();
        // The three steps above left 94, and 47 more of -2 bring it to exactly 0.
        EXPECT_EQ(view.*kAngles[axis], 0);
        view.SpinCalc();
        // It is -2 and not 358: the C++ remainder takes the sign of the dividend. Two positive
        // steps then lead through 0 to 2.
        EXPECT_EQ(view.*kAngles[axis], -2);
        Send(view, kPos[axis]);
        view.SpinCalc();
        view.SpinCalc();
        EXPECT_EQ(view.*kAngles[axis], 2);
    }
}

// One step from a given angle with a given spin: angle + int32(2 * spin),
// then the truncating remainder by 360.
struct StepCase {
    int32 start;
    float spin;
    int32 expected;
};

class SpinStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(SpinStep, OneCall) {
    const StepCase& c = GetParam();
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE("axis " + std::to_string(axis));
        voView view(kFrame);
        for (int a = 0; a < 3; ++a) {
            (view.*kSpins[a]).store(0);
            // The other axes get spin 0 and an angle that is not 0, so both a stray turn and a
            // stray reset would show.
            view.*kAngles[a] = 7;
        }
        (view.*kSpins[axis]).store(c.spin);
        // Has to come after the loop, which sets this axis to 7 as well.
        view.*kAngles[axis] = c.start;
        view.SpinCalc();
        EXPECT_EQ(view.*kAngles[axis], c.expected);
        for (int other = 0; other < 3; ++other) {
            if (other != axis) {
                EXPECT_EQ(view.*kAngles[other], 7);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpinStep,
    ::testing::Values(StepCase{358, 1, 0}, StepCase{359, 1, 1}, StepCase{-358, -1, 0}, StepCase{-359, -1, -1},
                      StepCase{-1, 1, 1}, StepCase{1, -1, -1}, StepCase{-100, 1, -98}, StepCase{100, -1, 98},
                      // A spin that is not ±1: twice the spin, truncated.
                      StepCase{10, 0.75f, 11}, StepCase{10, -1.5f, 7}, StepCase{10, 0.4f, 10}, StepCase{10, 0, 10}),
    [](const ::testing::TestParamInfo<StepCase>& info) {
        // "from_minus358_spin_minus100" for 0.01 units of spin.
        auto number = [](long v) { return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v); };
        // Test names may hold neither a minus sign nor a decimal point, so the spin is given in
        // hundredths: start 10 with spin 0.75 becomes "from_10_spin_75". Rounding keeps a float
        // product just below a whole number from losing one.
        return "from_" + number(info.param.start) + "_spin_" + number(std::lround(info.param.spin * 100));
    });
