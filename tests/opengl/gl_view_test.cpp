// BGLView in a real window: LockGL() keeps other threads out until the
// holder has unlocked as often as it locked, the viewport is the surface's
// size in device pixels from AttachedToWindow() on and follows the window's
// size, and a thread other than the main one can draw and present a frame.
#include <GL/gl.h>

#include <QGuiApplication>
#include <QImage>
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

}  // namespace
