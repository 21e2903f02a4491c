// BApplication in the main thread, on either backend (Qt's offscreen
// platform, or the backend without a display; app_backend.h is each one's
// part): Run() until the application has quit, AboutRequested() in the main
// thread, one message at a time even while a handler runs a nested event
// loop, quit signals from the system, and the desktop identity made from
// the signature.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/AppDefs.h"
#include "app/Application.h"
#include "app_backend.h"
#include "watchdog.h"

namespace {

constexpr uint32 kData = FourCC("DATA");

// What the application's hooks saw, in order; written in the main thread.
struct Event {
    std::string kind;  // "ready", "about", "quit" or "data"
    int32 seq;
    thread_id thread;
    bool duringAbout;
};

class TestApp : public BApplication {
public:
    TestApp() : BApplication("application/x-vnd.Kits-AppTest") {}

    void ReadyToRun() override {
        Record("ready", -1);
        if (on_ready) on_ready();
    }
    void AboutRequested() override {
        Record("about", -1);
        in_about = true;
        if (on_about) on_about();
        in_about = false;
    }
    bool QuitRequested() override {
        Record("quit", -1);
        if (on_quit) on_quit();
        if (answers.empty()) return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void MessageReceived(BMessage* message) override {
        int32 seq = -1;
        message->FindInt32("seq", &seq);
        Record(message->what == kData ? "data" : "other", seq);
    }

    std::function<void()> on_ready, on_about, on_quit;
    std::deque<bool> answers;  // QuitRequested()'s answers; then yes
    std::vector<Event> events;

private:
    void Record(const char* kind, int32 seq) { events.push_back({kind, seq, find_thread(nullptr), in_about}); }
    bool in_about = false;
};

// Posts from a thread of its own, as the program's other threads do.
void PostFromAnotherThread(BLooper& looper, const std::vector<BMessage>& messages) {
    std::thread([&] {
        for (BMessage message : messages) looper.PostMessage(&message);
    }).join();
}

BMessage Numbered(int32 seq) {
    BMessage message(kData);
    message.AddInt32("seq", seq);
    return message;
}

std::string Kinds(const std::vector<Event>& events) {
    std::string out;
    for (const Event& e : events) {
        if (!out.empty()) out += ' ';
        out += e.kind;
        if (e.seq >= 0) out += std::to_string(e.seq);
    }
    return out;
}

class ApplicationTest : public testing::Test {
protected:
    static void SetUpTestSuite() { app_backend::Prepare(); }
    void TearDown() override { EXPECT_EQ(be_app, nullptr); }

    Watchdog watchdog;
    const thread_id main_thread = find_thread(nullptr);
};

TEST_F(ApplicationTest, RunReturnsOnceTheApplicationHasQuit) {
    TestApp app;
    EXPECT_EQ(be_app, &app);

    // The first request is refused and the loop goes on: what is posted
    // after the answer still arrives.
    app.answers = {false};
    const sem_id answered = create_sem(0, "answered");
    app.on_quit = [&] { release_sem(answered); };
    std::thread poster;
    app.on_ready = [&] {
        poster = std::thread([&] {
            app.PostMessage(B_QUIT_REQUESTED);
            if (acquire_sem_etc(answered, 1, B_RELATIVE_TIMEOUT, 10'000'000) != B_OK) return;
            BMessage message = Numbered(1);
            app.PostMessage(&message);
            app.PostMessage(B_QUIT_REQUESTED);
        });
    };
    EXPECT_EQ(app.Run(), main_thread);
    poster.join();
    delete_sem(answered);

    EXPECT_EQ(Kinds(app.events), "ready quit data1 quit");
    for (const Event& e : app.events) EXPECT_EQ(e.thread, main_thread) << e.kind;
}

TEST_F(ApplicationTest, MessagesWaitWhileAHandlerRunsANestedLoop) {
    TestApp app;
    std::atomic<bool> posted{false};
    bool nested = false;
    app.on_ready = [&] { PostFromAnotherThread(app, {BMessage(B_ABOUT_REQUESTED)}); };
    app.on_about = [&] {
        std::thread poster([&] {
            for (int32 i = 0; i < 10; ++i) {
                BMessage message = Numbered(i);
                app.PostMessage(&message);
            }
            app.PostMessage(B_QUIT_REQUESTED);
            posted = true;
        });
        // A nested loop, as an alert's: it keeps the events flowing until
        // everything has been posted, and a while longer.
        nested = app_backend::RunNestedLoop([&] { return posted.load(); });
        poster.join();
    };
    app.Run();

    EXPECT_TRUE(nested) << "the nested loop ran";
    EXPECT_EQ(Kinds(app.events), "ready about data0 data1 data2 data3 data4 data5 data6 data7 data8 data9 quit");
    for (const Event& e : app.events) {
        EXPECT_EQ(e.thread, main_thread) << e.kind << e.seq;
        if (e.kind != "about") {
            EXPECT_FALSE(e.duringAbout) << e.kind << e.seq << " dispatched inside AboutRequested()";
        }
    }
}

// The signal comes to another thread, or to the main thread itself while
// it runs a handler.
TEST_F(ApplicationTest, QuitSignalsArriveAsQuitRequested) {
    for (const bool fromMain : {false, true}) {
        for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(testing::Message() << "signal " << sig << (fromMain ? " in the main thread" : ""));
            TestApp app;
            app.on_ready = [&] {
                if (fromMain)
                    kill(getpid(), sig);
                else
                    std::thread([sig] { kill(getpid(), sig); }).join();
            };
            EXPECT_EQ(app.Run(), main_thread);
            EXPECT_EQ(Kinds(app.events), "ready quit");
            ASSERT_EQ(app.events.size(), 2u);
            EXPECT_EQ(app.events[1].thread, main_thread);
        }
    }
}

// A signature "application/x-tree.Vendor-Product" names the program on the
// desktop in reverse-DNS form: "tree.vendor.Product", the vendor tree, the
// vendor (up to its first '-') and the product, the first two elements in
// lower case. Elements hold only [A-Za-z0-9_-] (any other byte is '_'), none
// is empty and none starts with a digit ('_' goes before it).
TEST(Identity, MapsSignaturesToReverseDnsDesktopIds) {
    struct Case {
        const char* signature;
        const char* identity;
    };
    const Case cases[] = {
        {"application/x-vnd.Be-GL_vo", "vnd.be.GL_vo"},
        {"application/x-vnd.Vendor-Name", "vnd.vendor.Name"},
        {"APPLICATION/X-VND.BE-GL_vo", "vnd.be.GL_vo"},  // MIME types ignore case
        {"application/vnd.Be-GL_vo", "vnd.be.GL_vo"},    // a registered tree has no x-
        {"application/x-vnd.Be-GL-vo", "vnd.be.GL-vo"},  // only the vendor's '-' separates
        {"application/x-vnd.Kestrova-GL.3D", "vnd.kestrova.GL._3D"},
        {"application/x-vnd.Kestrova.Cubes-3D", "vnd.kestrova.Cubes-3D"},  // the vendor ends at a dot
        {"application/x-vnd.My App!", "vnd.my_app_"},                     // a vendor, no product
        {"application/x-vnd.Be-My App!", "vnd.be.My_App_"},
        {"application/x-vnd.Be/GL+vo", "vnd.be_gl_vo"},
        {"application/x-vnd.Caf\xc3\xa9-Cr\xc3\xa8me", "vnd.caf__.Cr__me"},  // each non-ASCII byte
        {"application/x-vnd..Be-GL_vo.", "vnd.be.GL_vo"},                  // no empty elements
        {"application/x-3vo", "_3vo"},
        {"application/x-Be-GL_vo", "be-gl_vo"},  // no tree: one element, all domain
        {"text/plain", "text_plain"},
        {"application/x-", "application"},
        {"application/", "application"},
        {"", "application"},
        {nullptr, "application"},
    };
    const std::regex desktopId(R"([A-Za-z_-][A-Za-z0-9_-]*(\.[A-Za-z_-][A-Za-z0-9_-]*)*)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signature ? c.signature : "(null)");
        const std::string identity = identity_for_signature(c.signature);
        EXPECT_EQ(identity, c.identity);
        EXPECT_TRUE(std::regex_match(identity, desktopId)) << identity;
    }
}

}  // namespace
