// BGLView in a real window: LockGL() keeps other threads out until the
// holder has unlocked as often as it locked, the viewport is the surface's
// size in device pixels from AttachedToWindow() on and follows the window's
// size, and a thread other than the main one can draw and present a frame.
// A thread of the program may keep the context current between its frames,
// but another thread's LockGL() still gets it, and the view can be
// destroyed meanwhile.
#include <GL/gl.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QOpenGLContext>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <array>
#include <atomic>
#include <cmath>
#include <future>
#include <thread>

#include "display_harness.h"
#include "interface/Alert.h"
#include "kernel/OS.h"
#include "opengl/GLView.h"

using namespace harness;

namespace {

using Viewport = std::array<GLint, 4>;

bool HasCurrentContext() { return QOpenGLContext::currentContext() != nullptr; }

// Looks at GL from AttachedToWindow(), before the window is first shown.
class ProbeView : public BGLView {
public:
    explicit ProbeView(BRect frame)
        : BGLView(frame, "probe", B_FOLLOW_ALL_SIDES, 0, BGL_RGB | BGL_DOUBLE | BGL_DEPTH) {}
    void AttachedToWindow() override {
        BGLView::AttachedToWindow();
        LockGL();
        had_context = HasCurrentContext();
        glGetIntegerv(GL_VIEWPORT, attached_viewport.data());
        UnlockGL();
    }
    Viewport attached_viewport{-1, -1, -1, -1};
    bool had_context = false;
};

class GLViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        title_ = UniqueTitle("gl");
        window_ = new TestWindow(BRect(100, 100, 419, 339), title_.c_str());  // 320 × 240
        view_ = new ProbeView(BRect(0, 0, 319, 239));
        window_->AddChild(view_);
        window_->Show();
        top_ = ShownTopLevel(title_);
        ASSERT_NE(top_, nullptr);
        for (QWindow* w : QGuiApplication::allWindows())
            if (w->surfaceType() == QSurface::OpenGLSurface && top_->windowHandle()->isAncestorOf(w)) surface_ = w;
        ASSERT_NE(surface_, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return surface_->isExposed(); }));
    }
    void TearDown() override {
        if (window_ != nullptr) {
            EXPECT_TRUE(CloseWindow(window_));
        }
    }

    // The surface size in device pixels of a kit length (pixels − 1).
    GLint Pixels(float length) const { return GLint(std::lround((length + 1) * surface_->devicePixelRatio())); }

    // The viewport as a thread other than the main one sees it.
    Viewport ViewportFromThread() {
        Viewport viewport{-1, -1, -1, -1};
        std::thread reader([&] {
            view_->LockGL();
            glGetIntegerv(GL_VIEWPORT, viewport.data());
            view_->UnlockGL();
        });
        Watchdog watchdog;
        reader.join();
        return viewport;
    }

    std::string title_;
    TestWindow* window_ = nullptr;
    ProbeView* view_ = nullptr;
    QWidget* top_ = nullptr;
    QWindow* surface_ = nullptr;
};

TEST_F(GLViewTest, LockGLKeepsOtherThreadsOutUntilFullyUnlocked) {
    // Locked once, and three times then unlocked twice: held either way.
    for (int depth : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "depth " << depth);
        std::promise<void> held, release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> holderCurrentWhileHeld{false}, holderCurrentAfter{true};
        std::atomic<bool> otherTrying{false}, otherIn{false}, otherCurrent{false};

        std::thread holder([&] {
            for (int i = 0; i < depth; ++i) view_->LockGL();
            for (int i = 1; i < depth; ++i) view_->UnlockGL();
            holderCurrentWhileHeld = HasCurrentContext();
            held.set_value();
            released.wait();
            view_->UnlockGL();
            holderCurrentAfter = HasCurrentContext();
        });
        const bool gotIt = held.get_future().wait_for(kDeadline) == std::future_status::ready;
        std::thread other;
        if (gotIt) {
            other = std::thread([&] {
                otherTrying = true;
                view_->LockGL();
                otherCurrent = HasCurrentContext();
                otherIn = true;
                view_->UnlockGL();
            });
            EXPECT_TRUE(PumpUntil([&] { return otherTrying.load(); }));
            PumpFor(200ms);
            EXPECT_FALSE(otherIn) << "a second thread got in while the first held the lock";
            EXPECT_TRUE(holderCurrentWhileHeld);
        }
        release.set_value();
        {
            Watchdog watchdog;
            holder.join();
            if (other.joinable()) other.join();
        }
        ASSERT_TRUE(gotIt) << "LockGL() did not return";
        EXPECT_TRUE(otherIn);
        EXPECT_TRUE(otherCurrent);
        EXPECT_FALSE(holderCurrentAfter) << "UnlockGL() left the context current";
    }
}

TEST_F(GLViewTest, ViewportIsTheSurfaceSizeAndFollowsTheWindow) {
    EXPECT_TRUE(view_->had_context);
    EXPECT_EQ(view_->attached_viewport, (Viewport{0, 0, Pixels(319), Pixels(239)}));
    EXPECT_EQ(ViewportFromThread(), (Viewport{0, 0, Pixels(319), Pixels(239)}));

    for (auto [width, height] : {std::pair{479.f, 359.f}, std::pair{199.f, 149.f}}) {
        SCOPED_TRACE(testing::Message() << "window " << width + 1 << " x " << height + 1);
        ASSERT_TRUE(ResizeAndSettle(window_, top_, width, height));
        BRect frame;
        ASSERT_TRUE(RunIn(window_, [&] { frame = view_->Frame(); }));
        EXPECT_EQ(frame, BRect(0, 0, width, height));
        const Viewport want{0, 0, Pixels(frame.Width()), Pixels(frame.Height())};
        Viewport got{};
        EXPECT_TRUE(PumpUntil([&] { return (got = ViewportFromThread()) == want; }))
            << "viewport " << got[2] << " x " << got[3] << ", want " << want[2] << " x " << want[3];
    }
}

TEST_F(GLViewTest, SwapBuffersFromAnotherThreadPresentsTheFrame) {
    struct Color {
        const char* name;
        float r, g, b;
    };
    for (const Color& c : {Color{"red", 1, 0, 0}, Color{"green", 0, 1, 0}, Color{"blue", 0, 0, 1}}) {
        SCOPED_TRACE(c.name);
        const QColor want = QColor::fromRgbF(c.r, c.g, c.b);
        QColor got;
        GLenum error = GL_NO_ERROR;
        // Drawn again until it shows: an expose may still clear the window.
        const bool shown = PumpUntil([&] {
            std::thread drawer([&] {
                view_->LockGL();
                glClearColor(c.r, c.g, c.b, 1);
                glClear(GL_COLOR_BUFFER_BIT);
                view_->SwapBuffers();
                error = glGetError();
                view_->UnlockGL();
            });
            {
                Watchdog watchdog;
                drawer.join();
            }
            PumpFor(20ms);
            const QImage image = surface_->screen()->grabWindow(surface_->winId()).toImage();
            if (image.isNull()) return false;
            got = image.pixelColor(image.width() / 2, image.height() / 2);
            return error == GL_NO_ERROR && got.rgb() == want.rgb();
        });
        EXPECT_TRUE(shown) << "centre pixel " << qPrintable(got.name()) << ", want " << qPrintable(want.name());
        EXPECT_EQ(error, GLenum(GL_NO_ERROR));
    }
}


// A thread of the program (spawn_thread) that draws into the view and then
// spends its time in one way while the test looks on from elsewhere.
struct Keeper {
    enum class Between {
        kFrames,       // frame after frame, a 100 µs timed wait between them (as drawThread does)
        kShortWaits,   // one frame, then only 100 µs timed waits
        kLongWait,     // one frame, then a semaphore without a timeout
        kEnded,        // one frame, then the thread function returns
    };
    BGLView* view = nullptr;
    Between between = Between::kFrames;
    sem_id wake = -1;  // released to end kLongWait
    std::atomic<bool> quit{false};
    std::atomic<int> frames{0};
    std::atomic<int> inside{0};                // 1 while between LockGL() and UnlockGL()
    std::atomic<bool> keptAfterUnlock{false};  // its context still current in it after the first frame
    std::atomic<bool> unlocked{false};         // the first frame is done
    std::atomic<int> badFrames{0};             // frames without the context current, or with a GL error
    std::atomic<bool> currentAtEnd{true};  // its context current in it as it ends (before its thread exits)

    void Frame() {
        view->LockGL();
        inside = 1;
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        if (!HasCurrentContext() || glGetError() != GL_NO_ERROR) ++badFrames;
        inside = 0;
        view->UnlockGL();
        ++frames;
    }
    static int32 Run(void* data) {
        auto* k = static_cast<Keeper*>(data);
        k->Frame();
        k->keptAfterUnlock = HasCurrentContext();
        k->unlocked = true;
        switch (k->between) {
            case Between::kFrames:
                while (!k->quit) {
                    acquire_sem_etc(k->wake, 1, B_RELATIVE_TIMEOUT, 100);
                    k->Frame();
                }
                break;
            case Between::kShortWaits:
                while (!k->quit) acquire_sem_etc(k->wake, 1, B_RELATIVE_TIMEOUT, 100);
                break;
            case Between::kLongWait:
                acquire_sem(k->wake);
                break;
            case Between::kEnded:
                break;
        }
        k->currentAtEnd = HasCurrentContext();
        return 0;
    }
};

struct KeeperCase {
    const char* name;
    Keeper::Between between;
};
constexpr KeeperCase kKeeperCases[] = {
    {"drawing frame after frame", Keeper::Between::kFrames},
    {"timed waits only", Keeper::Between::kShortWaits},
    {"a wait without a timeout", Keeper::Between::kLongWait},
    {"ended, not yet joined", Keeper::Between::kEnded},
};

// Starts a keeper of the given kind on the view and waits for its first frame.
thread_id StartKeeper(Keeper& keeper, BGLView* view, Keeper::Between between) {
    keeper.view = view;
    keeper.between = between;
    keeper.wake = create_sem(0, "wake");
    const thread_id id = spawn_thread(&Keeper::Run, "keeper", B_NORMAL_PRIORITY, &keeper);
    resume_thread(id);
    return id;
}

void StopKeeper(Keeper& keeper, thread_id id) {
    keeper.quit = true;
    release_sem(keeper.wake);
    Watchdog watchdog;
    wait_for_thread(id, nullptr);
    delete_sem(keeper.wake);
}

// A thread of the program keeps the context current after UnlockGL() (it
// will be back for the next frame), but to any other thread the view is
// free: its LockGL() gets in, with the context current in it, whatever the
// keeper is doing meanwhile; and the keeper, drawing on, has it back.
TEST_F(GLViewTest, AContextKeptByAProgramThreadGoesToAnotherThreadThatLocks) {
    for (const KeeperCase& c : kKeeperCases) {
        SCOPED_TRACE(c.name);
        Keeper keeper;
        const thread_id id = StartKeeper(keeper, view_, c.between);
        ASSERT_TRUE(PumpUntil([&] { return keeper.unlocked.load(); }));
        EXPECT_TRUE(keeper.keptAfterUnlock || c.between == Keeper::Between::kEnded)
            << "the program's thread let its context go at UnlockGL() with nobody waiting";
        PumpFor(20ms);

        for (int turn = 0; turn < 3; ++turn) {
            std::atomic<bool> in{false}, current{false}, alone{false};
            std::atomic<GLenum> error{GL_NO_ERROR};
            std::thread other([&] {
                view_->LockGL();
                current = HasCurrentContext();
                alone = keeper.inside == 0;
                glClearColor(1, 0, 0, 1);
                glClear(GL_COLOR_BUFFER_BIT);
                error = glGetError();
                alone = alone && keeper.inside == 0;
                in = true;
                view_->UnlockGL();
            });
            {
                Watchdog watchdog;
                other.join();
            }
            EXPECT_TRUE(in);
            EXPECT_TRUE(current) << "another thread's LockGL() did not get the context";
            EXPECT_TRUE(alone) << "the keeper drew while another thread held the lock";
            EXPECT_EQ(error.load(), GLenum(GL_NO_ERROR));
            // Drawing on, the keeper gets the context back.
            const int before = keeper.frames;
            if (c.between == Keeper::Between::kFrames) {
                EXPECT_TRUE(PumpUntil([&] { return keeper.frames >= before + 3; }));
            }
        }
        StopKeeper(keeper, id);
        EXPECT_EQ(keeper.badFrames.load(), 0);
        if (c.between == Keeper::Between::kShortWaits || c.between == Keeper::Between::kLongWait) {
            EXPECT_FALSE(keeper.currentAtEnd) << "the keeper still had the context after another thread took it";
        }
    }
}

// Closing the window destroys the view's context; a thread that keeps it
// current lets it go first, in its own thread, and nothing is left pointing
// at it.
TEST_F(GLViewTest, DestroyingTheViewWhileAThreadKeepsItsContextIsSafe) {
    for (const KeeperCase& c : kKeeperCases) {
        if (c.between == Keeper::Between::kFrames) continue;  // draws into the view: joined before it goes
        SCOPED_TRACE(c.name);
        if (window_ == nullptr) {
            title_ = UniqueTitle("gl");
            window_ = new TestWindow(BRect(100, 100, 419, 339), title_.c_str());
            view_ = new ProbeView(BRect(0, 0, 319, 239));
            window_->AddChild(view_);
            window_->Show();
            ASSERT_NE(ShownTopLevel(title_), nullptr);
        }
        Keeper keeper;
        const thread_id id = StartKeeper(keeper, view_, c.between);
        ASSERT_TRUE(PumpUntil([&] { return keeper.unlocked.load(); }));
        PumpFor(20ms);
        {
            Watchdog watchdog;
            EXPECT_TRUE(CloseWindow(window_));
        }
        window_ = nullptr;
        StopKeeper(keeper, id);
        EXPECT_EQ(keeper.badFrames.load(), 0);
        if (c.between != Keeper::Between::kEnded) {
            EXPECT_FALSE(keeper.currentAtEnd) << "the keeper still had the destroyed view's context";
        }
    }
}

// The message box on screen, if there is one.
QMessageBox* ShownBox() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) return box;
    return nullptr;
}

// A thread of the program that keeps the view's context waits in an alert
// (BAlert::Go()) while the window's thread deletes the view: the main
// thread, destroying the context, waits until nobody keeps it, and the
// alert needs the main thread to be pressed at all. The keeper must have
// let the context go before it began to wait; otherwise both wait for ever.
TEST_F(GLViewTest, AViewCanGoWhileAThreadThatKeptItsContextWaitsInAnAlert) {
    struct AlertKeeper {
        BGLView* view;
        std::atomic<bool> kept{false};
        std::atomic<int32> pressed{-100};
        std::atomic<bool> currentAtEnd{true};
        static int32 Run(void* data) {
            auto* k = static_cast<AlertKeeper*>(data);
            k->view->LockGL();
            glClearColor(0, 0, 1, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            k->view->UnlockGL();
            k->kept = HasCurrentContext();
            k->pressed = (new BAlert("keeper", "The view goes meanwhile.", "fine"))->Go();
            k->currentAtEnd = HasCurrentContext();
            return 0;
        }
    } keeper{view_};
    const thread_id id = spawn_thread(&AlertKeeper::Run, "alertKeeper", B_NORMAL_PRIORITY, &keeper);
    ASSERT_GT(id, 0);
    resume_thread(id);
    struct Joiner {
        thread_id id;
        void Join() {
            if (id < 0) return;
            if (QMessageBox* box = ShownBox()) box->buttons().front()->click();
            Watchdog watchdog;
            wait_for_thread(id, nullptr);
            id = -1;
        }
        ~Joiner() { Join(); }
    } joiner{id};

    QMessageBox* box = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (box = ShownBox()) != nullptr; }));
    EXPECT_TRUE(keeper.kept) << "the thread let its context go at UnlockGL(): nothing to let go";

    QPointer<QWindow> surface(surface_);
    {
        Watchdog watchdog;
        BGLView* view = view_;
        ASSERT_TRUE(RunIn(window_, [view] { delete view; }));
        view_ = nullptr;
        EXPECT_TRUE(PumpUntil([&] { return surface.isNull(); })) << "the view's surface is still there";
    }
    EXPECT_EQ(ShownBox(), box) << "the alert closed on its own";

    ASSERT_EQ(box->buttons().size(), 1);
    box->buttons().front()->click();
    EXPECT_TRUE(PumpUntil([&] { return keeper.pressed.load() != -100; }));
    joiner.Join();
    EXPECT_EQ(keeper.pressed.load(), 0);
    EXPECT_FALSE(keeper.currentAtEnd) << "the keeper still had the destroyed view's context";
}

}  // namespace
