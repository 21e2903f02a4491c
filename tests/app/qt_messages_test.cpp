// What becomes of Qt's messages once the application has started: Qt's
// chatter is dropped, from however many threads it comes at once (the
// handler keeps the last warning under a lock; the thread sanitizer build
// sees a race there if it does not), and a fatal error ends the process
// with one line and status 1: the line is the fatal message itself, or the
// last warning when the fatal one only says that no platform could start.
#include <gtest/gtest.h>

#include <QtGlobal>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/Application.h"

namespace {

class QtMessages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

void WarnFromThreads(int threads, int each) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, each] {
            for (int i = 0; i < each; ++i) {
                if (i % 2 == 0)
                    qWarning("warning %d from thread %d", i, t);
                else
                    qCritical("critical %d from thread %d", i, t);
            }
        });
    for (auto& worker : workers) worker.join();
}

TEST_F(QtMessages, WarningsFromManyThreadsAreDropped) {
    BApplication app("application/x-vnd.Kits-QtMessages");
    testing::internal::CaptureStderr();
    WarnFromThreads(4, 500);
    qDebug("debug");
    qInfo("info");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(QtMessages, FatalEndsWithItsOwnMessage) {
    EXPECT_EXIT(
        {
            BApplication app("application/x-vnd.Kits-QtMessages");
            WarnFromThreads(4, 100);
            std::thread([] { qWarning("an unrelated warning"); }).join();
            std::thread([] { qFatal("the fatal one"); }).join();
        },
        testing::ExitedWithCode(1), "^[^\n]*: cannot start: the fatal one\n$");
}

TEST_F(QtMessages, NoPlatformEndsWithThePlatformsComplaint) {
    EXPECT_EXIT(
        {
            BApplication app("application/x-vnd.Kits-QtMessages");
            WarnFromThreads(4, 100);
            std::thread([] { qWarning("the platform's complaint"); }).join();
            std::thread([] {
                qFatal("This application failed to start because no Qt platform plugin could be initialized. "
                       "Reinstalling the application may fix this problem.\n\nAvailable platform plugins are: xcb.");
            }).join();
        },
        testing::ExitedWithCode(1), "^[^\n]*: cannot start: the platform's complaint\n$");
}

// A fatal message of several lines, with no warning before it: still one
// line, its first.
TEST_F(QtMessages, FatalOfSeveralLinesEndsWithOneLine) {
    struct Case {
        const char* fatal;
        const char* line;
    };
    const Case cases[] = {
        {"the first line\nthe second line\nthe third", "the first line"},
        {"\u00e9chec: the first line\n\n  indented after a blank one", "\u00e9chec: the first line"},
        {"This application failed to start because no Qt platform plugin could be initialized. Reinstalling the "
         "application may fix this problem.\n\nAvailable platform plugins are: xcb.",
         "This application failed to start because no Qt platform plugin could be initialized. Reinstalling the "
         "application may fix this problem."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fatal);
        // (A '.' of the line matches itself too.)
        const std::string expected = std::string("^[^\n]*: cannot start: ") + c.line + "\n$";
        EXPECT_EXIT(
            {
                BApplication app("application/x-vnd.Kits-QtMessages");
                std::thread([&c] { qFatal("%s", c.fatal); }).join();
            },
            testing::ExitedWithCode(1), expected);
    }
}

}  // namespace
