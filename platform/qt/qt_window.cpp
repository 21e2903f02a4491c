// Windows on Qt widgets: top-level windows, their sizes as the screens
// allow, their close requests and resizes.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "backend/backend.h"
#include "backend/events.h"
#include "qt/qt_internal.h"
#include "qt/qt_peers.h"
#include "qt/qt_state.h"

namespace kits {

namespace {

// Assistive technology sees a kit window as a window (a frame named by its
// title), not as a plain pane.
QAccessibleInterface* WindowAccessible(const QString&, QObject* object) {
    auto* peer = dynamic_cast<WindowPeer*>(object);
    return peer != nullptr ? new QAccessibleWidget(peer, QAccessible::Window) : nullptr;
}

// Every window follows the screens as they come, go and change (Wayland
// outputs; X11's RandR where it moves a monitor, beside the root's own
// size, which the X11 system follows): set up once per application.
void FollowAll() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* peer = dynamic_cast<WindowPeer*>(widget)) peer->FollowScreens();
}

void FollowScreen(QScreen* screen) {
    QObject::connect(screen, &QScreen::geometryChanged, qApp, FollowAll);
}

// The windows' own state beside the backend's (qt_state.h), for the
// process: Qt keeps its accessibility factories for the process, and a
// program may make one application after another. Main thread.
struct WindowsState {
    // The application whose screens the windows follow.
    QPointer<QCoreApplication> followed;
    // Qt has the factory that shows kit windows to assistive technology
    // (WindowAccessible).
    bool accessible_factory = false;
};
WindowsState g_windows;

void FollowScreenChanges() {
    if (g_windows.followed == QCoreApplication::instance()) return;
    g_windows.followed = QCoreApplication::instance();
    for (QScreen* screen : QGuiApplication::screens()) FollowScreen(screen);
    QObject::connect(qApp, &QGuiApplication::screenAdded, qApp, [](QScreen* screen) {
        FollowScreen(screen);
        FollowAll();
    });
    // Once the screen has left the list, and the windows on it have moved.
    QObject::connect(qApp, &QGuiApplication::screenRemoved, qApp,
                     [](QScreen*) { QMetaObject::invokeMethod(qApp, FollowAll, Qt::QueuedConnection); });
}

}  // namespace

QSize LargestSize(const QWidget* window, double ratio, int device_limit) {
    if (!std::isfinite(ratio) || ratio <= 0) ratio = 1;
    const int by_limit =
        std::max(1, int(std::min(double(QWIDGETSIZE_MAX), std::floor(double(device_limit) / ratio))));
    // In device pixels: X's root window; elsewhere the screens' union, which
    // Qt keeps in logical pixels, each at its own ratio and rounded to the
    // nearest: a screen L logical pixels wide is at least (L - 1/2) x ratio
    // device pixels.
    QSize screens = backend::ChosenDisplay().ScreensSize(window);
    if (screens.isEmpty()) {
        const auto device = [](int logical, qreal r) { return int(std::ceil((logical - 0.5) * r)); };
        QRect all;
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QRect g = screen->geometry();
            const qreal r = screen->devicePixelRatio();
            all = all.united(QRect(int(std::lround(g.x() * r)), int(std::lround(g.y() * r)), device(g.width(), r),
                                   device(g.height(), r)));
        }
        screens = all.size();
    }
    if (screens.isEmpty()) return QSize(by_limit, by_limit);
    const auto logical = [&](int device) { return std::clamp(int(std::floor(device / ratio)), 1, by_limit); };
    return QSize(logical(screens.width()), logical(screens.height()));
}

WindowPeer::WindowPeer(const backend::WindowDescription& window) : QWidget(nullptr), events(window.events) {
    if (!g_windows.accessible_factory) {
        QAccessible::installFactory(WindowAccessible);
        g_windows.accessible_factory = true;
    }
    const FrameRect& frame = window.frame;
    width = frame.right - frame.left;
    height = frame.bottom - frame.top;
    setWindowTitle(QString::fromStdString(window.title));
    const uint32 flags = window.flags;
    Qt::WindowFlags hints = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    if (!(flags & B_NOT_CLOSABLE)) hints |= Qt::WindowCloseButtonHint;
    if (!(flags & B_NOT_MINIMIZABLE)) hints |= Qt::WindowMinimizeButtonHint;
    if (!(flags & B_NOT_ZOOMABLE) && !(flags & B_NOT_RESIZABLE)) hints |= Qt::WindowMaximizeButtonHint;
    if (window.type == B_MODAL_WINDOW || window.type == B_BORDERED_WINDOW)
        hints = Qt::Window | Qt::FramelessWindowHint;
    setWindowFlags(hints | Qt::CustomizeWindowHint);
    const QRect rect = PixelRect(frame);
    setGeometry(rect);
    if (flags & B_NOT_RESIZABLE) setFixedSize(rect.size());
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (flags & B_NOT_RESIZABLE) fixed_size_ = rect.size();
    // Native now: GL views draw into their surfaces before the first show
    // (and the window's screen is known).
    winId();
    if (QWindow* handle = windowHandle()) handle->installEventFilter(this);
    FollowScreens();
}

// No larger than X can make a window (32767 pixels a side) nor than the
// screens show now, in device pixels at any scale factor (a larger frame is
// made smaller); a GL view in it lowers that to what it can draw. Followed
// as the screens change, which may make the window smaller (QWidget's
// setMaximumSize resizes a larger one).
void WindowPeer::FollowScreens() {
    QSize most = LargestSize(this, devicePixelRatioF(), 32767);
    for (auto& view : views) {
        GLSurface* surface = view->surface.data();
        if (surface == nullptr || view->widget == nullptr) continue;
        const QSize bound = LargestSize(this, surface->devicePixelRatio(), surface->max_pixels);
        surface->setMaximumSize(bound);
        view->widget->setMaximumSize(bound);
        most = most.boundedTo(bound + view->window_extra);
    }
    if (fixed_size_.isValid()) {
        // A window of one size keeps it, as far as the screens show it.
        const QSize size = fixed_size_.boundedTo(most);
        if (size != minimumSize() || size != maximumSize()) setFixedSize(size);
    } else if (most != maximumSize()) {
        setMaximumSize(most);
    }
}

WindowPeer::~WindowPeer() = default;

bool WindowPeer::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::WindowBlocked:
            blocked = true;
            break;
        case QEvent::WindowUnblocked:
            blocked = false;
            break;
        // The widgets' own repaint: a window that is going commits nothing
        // more (FinishFrames).
        case QEvent::UpdateRequest:
            if (closing) return true;
            break;
        // A child's size hint changed (a menu bar's items, its font, the
        // style), or the window went to a screen of another scale: the
        // views are placed anew.
        case QEvent::LayoutRequest:
        case QEvent::ScreenChangeInternal:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            PlaceViews();
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void WindowPeer::PlaceViews() {
    for (auto& view : views) view->Place();
}

// A window made larger than its maximum from outside (with no window
// manager nothing holds it to its size hints) is made its maximum again,
// before anything is painted at that size: its backing store alone would
// take four bytes a pixel.
static bool KeptWithinMaximum(QWidget* widget, const QSize& size) {
    const QSize most = widget->maximumSize();
    if (size.width() <= most.width() && size.height() <= most.height()) return false;
    widget->resize(size.boundedTo(most));
    return true;
}

// Qt drops a window's ConfigureNotify when a later one for the same window
// is already waiting, and then weighs the later one against the last size
// it did take in. So a size of the window's own asking (held to its
// maximum, say) that another client at once undoes is lost: the window is
// back at the size Qt last took in, Qt sees no change, and the widget keeps
// the size it asked for while the window stays larger than its maximum.
// (Under fluxbox and icewm a single resize from outside does it: each of
// the manager's real events comes with a synthetic one.)
//
// So the window's size as the window system last told it, which Qt keeps
// from every event, is held to the maximum too, by asking for the widget's
// size again. Seen from here, a client that undoes each ask and a window
// manager that refuses each one look the same, so the asks in a row wait
// longer and longer between them, from none up to two seconds: a refusal
// costs a request every two seconds at most, and once the other client
// gives up the last ask holds.
void WindowPeer::WindowSystemResized() {
    QWindow* handle = windowHandle();
    if (handle == nullptr || closing) return;
    const QSize shown = handle->size(), most = maximumSize();
    if (shown.width() <= most.width() && shown.height() <= most.height()) {
        asks_back_ = 0;
        return;
    }
    if (ask_back_due_) return;
    using namespace std::chrono;
    const milliseconds wait =
        asks_back_ == 0 ? milliseconds(0) : std::min(milliseconds(2000), milliseconds(10 << std::min(asks_back_, 8)));
    const auto now = steady_clock::now();
    if (now < asked_back_at_ + wait) {
        ask_back_due_ = true;
        const auto left = duration_cast<milliseconds>(asked_back_at_ + wait - now) + milliseconds(1);
        QTimer::singleShot(left, this, [this] {
            ask_back_due_ = false;
            WindowSystemResized();
        });
        return;
    }
    asked_back_at_ = now;
    ++asks_back_;
    handle->resize(QWidget::size().boundedTo(most));
}

bool WindowPeer::eventFilter(QObject* watched, QEvent* event) {
    auto* surface = qobject_cast<QWindow*>(watched);
    switch (event->type()) {
        case QEvent::Expose:
            UpdateShown();
            if (surface != nullptr) ExposeCame(surface, surface->isExposed());
            // A window that is going is not painted again: a paint would
            // commit its surface and ask the compositor for one more frame.
            if (closing) return true;
            break;
        case QEvent::UpdateRequest:
            if (surface != nullptr) UpdateCame(surface);
            if (closing) return true;
            break;
        case QEvent::Paint:
            if (closing) return true;
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void WindowPeer::UpdateShown() {
    for (auto& view : views)
        if (view->surface) view->surface->UpdateShown();
}

// Every road by which the toolkit would end the window comes here: the
// window manager's close request on X11, the compositor's on Wayland (which
// Qt's Wayland plugin hands on as QWindow::close(), past the check that
// drops close requests to a window blocked by a modal dialog), a
// decoration's close button, QWidget::close() from Qt itself. None closes
// the window: the window's thread decides (QuitRequested()). While a modal
// alert blocks the window the request is refused, as a desktop refuses it
// for a window behind a modal dialog; the alert and the animation go on.
void WindowPeer::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (!blocked) events::CloseRequested(events);
}

// The size is the widget's own, not the event's: Qt hands on a window
// system resize only when the widget's size changes, and by then the
// widget has taken the window's latest size, which a later resize event
// (for that latest size) then no longer changes. So after several quick
// resizes the event Qt forwards may carry an older size than the widget's,
// and none follows with the last one.
void WindowPeer::resizeEvent(QResizeEvent*) {
    if (KeptWithinMaximum(this, QWidget::size())) return;
    const float newWidth = float(QWidget::width() - 1), newHeight = float(QWidget::height() - 1);
    if (newWidth == width && newHeight == height) return;
    for (auto& view : views)
        if (view->parent == nullptr) view->ParentResized(width, height, newWidth, newHeight);
    PlaceViews();
    width = newWidth;
    height = newHeight;
    events::Resized(events, newWidth, newHeight);
}

namespace backend {

WindowPeer* CreateWindow(const WindowDescription& window) {
    KITS_ASSERT_MAIN_THREAD();
    RequireVisiblePlatform();
    StartStep step;
    FollowScreenChanges();
    auto* peer = new WindowPeer(window);
    ChosenDisplay().NameWindow(peer);
    return peer;
}

void ShowWindow(WindowPeer* peer) {
    KITS_ASSERT_MAIN_THREAD();
    if (peer == nullptr) return;
    StartStep step;
    peer->show();
    peer->raise();
    peer->activateWindow();
    ShowApplicationIcon();
    WindowShown();
}

void HideWindow(WindowPeer* peer) {
    KITS_ASSERT_MAIN_THREAD();
    if (peer != nullptr) peer->hide();
}

void ResizeWindow(WindowPeer* peer, int width, int height) {
    KITS_ASSERT_MAIN_THREAD();
    if (peer != nullptr) peer->resize(std::max(width, 1), std::max(height, 1));
}

void DestroyWindow(WindowPeer* peer) {
    KITS_ASSERT_MAIN_THREAD();
    if (peer == nullptr) return;
    peer->hide();
    // Contexts go first, while their surfaces still exist.
    for (auto& view : peer->views) DestroyGLContext(view.get());
    peer->views.clear();
    delete peer;
}

}  // namespace backend
}  // namespace kits
