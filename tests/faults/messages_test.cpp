// The program's window and view under a flood of messages from another
// sender, while the render thread runs: 'CRUN' and 'STEP' at a high rate,
// and a million messages with unknown codes or malformed fields. Nothing may
// crash or hang, the handshake must stay sound, and memory must not grow
// once the messages are handled.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <string>
#include <thread>

#include "app/AppDefs.h"
#include "app/Application.h"
#include "procfs.h"
#include "voView.h"
#include "voWin.h"

namespace {

// Runs the main loop until `done` holds; false after `seconds`.
bool PumpUntil(const std::function<bool()>& done, double seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// CPU time the render thread has used, in clock ticks: it grows while the
// thread draws. (The view's angles belong to the render thread alone.)
long RenderTicks() {
    for (long tid : procfs::TasksNamed("drawThread"))
        if (const auto stat = procfs::ReadStat(tid)) return long(stat->Ticks());
    return -1;
}

using procfs::ResidentKiB;

// Marks the point in the window's queue up to which everything was handled.
class Sentinel : public BHandler {
public:
    Sentinel() : BHandler("sentinel") {}
    void MessageReceived(BMessage* message) override {
        if (message->what == FourCC("SENT")) seen.fetch_add(1);
    }
    std::atomic<int> seen{0};
};

class FloodTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = new BApplication("application/x-vnd.Be-GL_vo");
        win = new voWin();
        win->Show();
        win->Lock();
        win->AddHandler(&sentinel);
        win->Unlock();
        view = win->view;
        // The animation runs.
        ASSERT_TRUE(PumpUntil([&] { return RenderTicks() > 0; }, 20));
    }

    void TearDown() override {
        win->Lock();
        win->RemoveHandler(&sentinel);
        win->Unlock();
        win->PostMessage(B_QUIT_REQUESTED);
        ASSERT_TRUE(PumpUntil([&] { return app->CountWindows() == 0; }, 20));
        // Let the window's teardown in the main thread finish.
        PumpUntil([] { return false; }, 0.2);
        delete app;
    }

    // Waits until the window has handled everything posted before this call.
    void Drain() {
        const int before = sentinel.seen.load();
        BMessage mark(FourCC("SENT"));
        ASSERT_EQ(win->PostMessage(&mark, &sentinel), B_OK);
        ASSERT_TRUE(PumpUntil([&] { return sentinel.seen.load() > before; }, 60)) << "the window stopped handling";
    }

    BApplication* app = nullptr;
    voWin* win = nullptr;
    voView* view = nullptr;
    Sentinel sentinel;
};

TEST_F(FloodTest, RunAndStepFromAnotherSenderAtAHighRate) {
    // Another thread toggles continuous running and asks for steps as fast
    // as it can, while the render thread consumes generations.
    // An odd number of 'CRUN's (every second message), so that the flag
    // ends up flipped only if every one of them was handled.
    constexpr long kMessages = 2 * 100001;
    const bool runBefore = view->runFlag.load();
    std::atomic<long> sent{0}, runs{0}, refused{0};
    std::thread sender([&] {
        BMessage run(kContinuousRun), step(kStep);
        for (long n = 0; n < kMessages; ++n) {
            const bool isRun = n % 2 == 1;
            if (win->PostMessage(isRun ? &run : &step, view) != B_OK) ++refused;
            if (isRun) ++runs;
            if (++sent % 512 == 0) std::this_thread::yield();
        }
    });
    const long ticksBefore = RenderTicks();
    const bool allSent = PumpUntil([&] { return sent.load() == kMessages; }, 120);
    sender.join();
    ASSERT_TRUE(allSent) << "the sender was held up: " << sent.load() << " of " << kMessages << " posted";
    EXPECT_EQ(refused.load(), 0) << "the window's queue refused messages";
    Drain();
    // Every 'CRUN' was handled, in order: the flag is toggled once per run
    // message. (The render thread only clears stepFlag; it never touches
    // runFlag.)
    EXPECT_EQ(view->runFlag.load(), runBefore != (runs.load() % 2 == 1)) << runs.load() << " run messages";

    // The handshake is whole: with one generation always ready ahead, the
    // two counts add up to one (or the calculation thread is about to take
    // "write"); no count ran away.
    int32 readCount = -1, writeCount = -1;
    ASSERT_TRUE(PumpUntil([&] {
        get_sem_count(read_board_sem, &readCount);
        get_sem_count(write_board_sem, &writeCount);
        return readCount + writeCount == 1;
    }, 10)) << "read " << readCount << " write " << writeCount;
    EXPECT_GE(readCount, 0);
    EXPECT_GE(writeCount, 0);

    // The render thread kept drawing all along.
    EXPECT_TRUE(PumpUntil([&] { return RenderTicks() > ticksBefore; }, 10));
}

TEST_F(FloodTest, AMillionUnknownOrMalformedMessagesLeaveNoTrace) {
    int dummy = 0;
    BMessage unknown(FourCC("ZZZZ"));
    BMessage aboutLike(B_ABOUT_REQUESTED);  // an application code, sent to the view
    BMessage noSource(kContinuousRun);
    BMessage intSource(kContinuousRun);
    intSource.AddInt32("source", 12345);
    BMessage bogusSource(kContinuousRun);
    bogusSource.AddPointer("source", &dummy);
    BMessage nullSource(kContinuousRun);
    nullSource.AddPointer("source", nullptr);
    BMessage strayFields(FourCC("XPOS"));
    strayFields.AddString("source", "not a pointer");
    strayFields.AddFloat("spin", -7.5f);
    BMessage* kinds[] = {&unknown, &aboutLike, &noSource, &intSource, &bogusSource, &nullSource, &strayFields};

    const bool runBefore = view->runFlag;
    long crunSent = 0, posted = 0;
    auto postBatch = [&](long count) {
        for (long i = 0; i < count; ++i, ++posted) {
            BMessage* m = kinds[posted % 7];
            if (m->what == kContinuousRun) ++crunSent;
            ASSERT_EQ(win->PostMessage(m, view), B_OK);
        }
        Drain();
    };

    // A third of them while the animation runs: nothing breaks.
    constexpr long kBatch = 20000;
    while (posted < 340000) postBatch(kBatch);
    const long ticks = RenderTicks();
    EXPECT_TRUE(PumpUntil([&] { return RenderTicks() > ticks; }, 10)) << "the render thread stopped";

    // The rest with the threads stopped, so that the driver's own memory,
    // which comes and goes with the frames, does not blur the picture:
    // resident memory must stay put once each batch is handled.
    view->ExitThreads();
    postBatch(kBatch);
    const long before = ResidentKiB();
    long most = before;
    while (posted < 1000000) {
        postBatch(kBatch);
        most = std::max(most, ResidentKiB());
    }
    std::printf("resident memory while handling the last %ld messages: %ld KiB at first, at most %ld KiB\n",
                posted - 360000, before, most);

    // Each 'CRUN' toggled the flag, whatever its "source" was.
    EXPECT_EQ(view->runFlag.load(), (crunSent % 2 == 1) != runBefore);
    // 'XPOS' with odd fields still set the spin; the stray float changed nothing.
    EXPECT_EQ(view->xSpin.load(), 1.0f);
    // Handled messages are gone: memory does not grow with their number
    // (640000 messages leaking even 8 bytes each would add 5 MB). Under the
    // sanitizers freed memory waits in their allocators' quarantine and
    // shadow memory grows, so resident memory says nothing there; the
    // address sanitizer's leak check at exit speaks instead.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(most - before, 4 * 1024) << "memory grew while handling messages";
#endif
}

}  // namespace
