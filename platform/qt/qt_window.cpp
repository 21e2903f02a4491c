// Windows, views and menus on Qt widgets.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QActionGroup>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "backend/menu_model.h"
#include "backend/waits.h"
#include "backend/backend.h"
#include "backend/events.h"
#include "qt/qt_internal.h"
#include "qt/qt_peers.h"
#include "qt/qt_state.h"

namespace kits {

namespace {

QRect PixelRect(const FrameRect& f) {
    const int left = int(std::lround(f.left)), top = int(std::lround(f.top));
    const int right = int(std::lround(f.right)), bottom = int(std::lround(f.bottom));
    return QRect(left, top, std::max(0, right - left + 1), std::max(0, bottom - top + 1));
}

// Menu items' actions, and each item's mark as the kit model last said it
// (by a snapshot or SyncItem). Main thread only; the items themselves are
// never followed here. It is the menus' own, not the backend's state
// (qt_state.h): its entries come and go with the actions the menu bars
// build (ForgetDeadActions).
struct Shown {
    QPointer<QAction> action;
    bool marked = false;
};
std::unordered_map<const BMenuItem*, Shown>& Actions() {
    static std::unordered_map<const BMenuItem*, Shown> actions;
    return actions;
}

// Drops the entries whose actions Qt has deleted.
void ForgetDeadActions() {
    std::erase_if(Actions(), [](const auto& entry) { return entry.second.action.isNull(); });
}

QKeySequence ShortcutFor(char letter, uint32 modifiers) {
    if (letter == 0) return {};
    int mods = 0;
    if (modifiers & B_COMMAND_KEY) mods |= Qt::ALT;
    if (modifiers & B_CONTROL_KEY) mods |= Qt::CTRL;
    if (modifiers & B_OPTION_KEY) mods |= Qt::META;
    if (mods == 0) mods |= Qt::ALT;  // a bare letter means the command key
    if (modifiers & B_SHIFT_KEY) mods |= Qt::SHIFT;
    const QChar c = QChar(letter).toUpper();
    return QKeySequence(mods | c.unicode());
}

void SyncAction(QAction* action, bool marked, bool enabled, bool radio) {
    action->setCheckable(radio || marked);
    action->setChecked(marked);
    action->setEnabled(enabled);
}

void FillMenu(QWidget* menu, const MenuModel& model, const events::Window& queue,
              std::vector<QPointer<QObject>>& built) {
    QActionGroup* group = nullptr;
    if (model.radio) {
        group = new QActionGroup(menu);
        group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    }
    for (const MenuModel::Entry& entry : model.entries) {
        const QString label = QString::fromStdString(entry.label);
        if (entry.submenu) {
            auto* sub = new QMenu(label, menu);
            built.emplace_back(sub);
            FillMenu(sub, *entry.submenu, queue, built);
            menu->addAction(sub->menuAction());
            sub->menuAction()->setEnabled(entry.enabled);
            continue;
        }
        auto* action = new QAction(label, menu);
        built.emplace_back(action);
        action->setShortcut(ShortcutFor(entry.shortcut, entry.modifiers));
        SyncAction(action, entry.marked, entry.enabled, model.radio);
        if (group != nullptr) group->addAction(action);
        menu->addAction(action);
        Actions()[entry.item] = Shown{action, entry.marked};
        BMenuItem* item = entry.item;
        QObject::connect(action, &QAction::triggered, action, [queue, item, action] {
            // The kit model decides the marks; undo the toolkit's own toggle,
            // and in a radio group its unchecking of the others, until the
            // window's thread has invoked the item.
            QActionGroup* group = action->actionGroup();
            for (const auto& [other, shown] : Actions())
                if (shown.action &&
                    (shown.action == action || (group != nullptr && shown.action->actionGroup() == group)))
                    shown.action->setChecked(shown.marked);
            events::ItemChosen(queue, item);
        });
    }
}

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

void FollowScreenChanges() {
    static QPointer<QCoreApplication> followed;
    if (followed == QCoreApplication::instance()) return;
    followed = QCoreApplication::instance();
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

// --- WindowPeer -------------------------------------------------------------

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

WindowPeer::WindowPeer(const backend::WindowDescription& window) : QWidget(nullptr), queue(window.events) {
    static const bool accessible = (QAccessible::installFactory(WindowAccessible), true);
    (void)accessible;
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

namespace {

// Tells the waiting thread whether a surface still to settle is exposed,
// and once every one has settled, that they all have.
void AllSettled(WindowPeer& peer) {
    if (!peer.finishing) return;
    const bool done = peer.unsettled.empty();
    const bool seen = std::any_of(peer.unsettled.begin(), peer.unsettled.end(),
                                  [](const WindowPeer::Unsettled& u) { return u.exposed; });
    {
        std::lock_guard lock(peer.finishing->mutex);
        peer.finishing->done = done;
        peer.finishing->seen = seen;
    }
    peer.finishing->answered.notify_all();
    if (done) peer.finishing.reset();
}

}  // namespace

void WindowPeer::UpdateCame(QWindow* surface) {
    if (!closing) return;
    const auto was = unsettled.size();
    std::erase_if(unsettled, [surface](const Unsettled& u) { return u.surface == surface; });
    if (unsettled.size() == was) return;
    // This update request may have come from the frame callback's own run,
    // which Qt's frame event thread hands over to this thread while it still
    // holds the surface's frame lock, and lets go of it just after. Asking
    // for another update takes that lock here, in this thread: once it
    // returns, that thread is done with the surface. (The update it asks for
    // comes at once, no callback being awaited, and changes nothing.)
    surface->requestUpdate();
    AllSettled(*this);
}

void WindowPeer::ExposeCame(QWindow* surface, bool exposed) {
    if (!closing) return;
    for (auto it = unsettled.begin(); it != unsettled.end(); ++it) {
        if (it->surface != surface) continue;
        if (exposed && !it->exposed)
            unsettled.erase(it);
        else
            it->exposed = exposed;
        break;
    }
    AllSettled(*this);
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
    if (!blocked) events::CloseRequested(queue);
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
    events::Resized(queue, newWidth, newHeight);
}

// --- ViewPeer ---------------------------------------------------------------

ViewPeer::~ViewPeer() {
    DestroyGLContext(this);
}

namespace {

// How much taller than its frame a menu bar that fits its items is.
int Grown(const ViewPeer& bar) {
    if (!bar.fit_to_items || !bar.widget) return 0;
    return std::max(0, bar.widget->sizeHint().height() - PixelRect(bar.frame).height());
}

}  // namespace

QRect ViewPeer::Placement() const {
    QRect rect = PixelRect(frame);
    if (fit_to_items) return rect.adjusted(0, 0, 0, Grown(*this));
    // Under a bar that grew: a GL view's native surface is above every
    // widget beside it and would hide the rows the bar grew by, its titles,
    // so a view whose top edge lies in the bar's rows starts below the
    // whole bar, every row of which its items now need. It keeps its
    // bottom edge; its surface, and so the viewport its frames are drawn
    // in, is what is left. Under a bar that kept its frame the frames
    // stand as they are.
    int top = rect.top();
    for (const auto& other : window->views) {
        if (other.get() == this || other->parent != parent || !other->fit_to_items) continue;
        const QRect bar = PixelRect(other->frame);
        const int grown = Grown(*other);
        const bool beside = rect.left() <= bar.right() && bar.left() <= rect.right();
        if (grown > 0 && beside && rect.top() >= bar.top() && rect.top() <= bar.bottom())
            top = std::max(top, bar.bottom() + grown + 1);
    }
    rect.setTop(std::min(top, rect.bottom()));
    return rect;
}

void ViewPeer::Place() {
    if (widget) widget->setGeometry(Placement());
}

void ViewPeer::ParentResized(float oldWidth, float oldHeight, float newWidth, float newHeight) {
    const float ownWidth = frame.right - frame.left, ownHeight = frame.bottom - frame.top;
    frame = FollowResize(frame, mode, oldWidth, oldHeight, newWidth, newHeight);
    for (ViewPeer* child : children)
        child->ParentResized(ownWidth, ownHeight, frame.right - frame.left, frame.bottom - frame.top);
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

namespace {

// The longest the window's thread waits for its surfaces to settle: while
// one still to settle is exposed, and while none is. A shown surface's
// callback comes within a refresh (17 ms at 60 Hz), and one the compositor
// stops answering is called not exposed by Qt after 100 ms; one not exposed
// gets its callback only if its window is shown again just then, within a
// refresh too. Both leave room for a compositor slowed by a busy machine.
constexpr std::chrono::milliseconds kFinishBound{500};
constexpr std::chrono::milliseconds kFinishUnseenBound{200};

}  // namespace

// Qt 6.4's Wayland windows run each frame callback in Qt's frame event
// thread: it destroys the callback, then goes into the window to record that
// the frame was answered. In the main thread, meanwhile, hiding or
// destroying the window destroys the callback it still counts as awaited,
// with no lock between the two: the callback is destroyed twice (libwayland
// aborts or corrupts memory), or the frame event thread reaches into a
// window that has gone (SIGSEGV in that thread). The compositor answers a
// frame whenever it shows it, so a window shown again just as it goes (a
// workspace switched back) meets it most often. So before the window goes
// no callback of its surfaces may be awaited or being run: each surface is
// asked for an update, and the window's thread waits until each has shown
// that (WindowPeer::unsettled), for a moment at most; from then on nothing
// of the window commits a frame. A surface still awaiting a callback after
// that is one the compositor does not show, and so does not answer. X11
// has no frame callbacks.
void FinishFrames(WindowPeer* peer) {
    // The main thread could not hear the surfaces while it waits for them,
    // nor could anyone once the main loop has ended.
    if (peer == nullptr || !ChosenDisplay().paced_swaps || InMainThread() || !LoopRunning()) return;
    auto finish = std::make_shared<WindowPeer::FrameFinish>();
    const bool posted = Post([peer, finish] {
        peer->closing = true;
        peer->finishing = finish;
        peer->unsettled.clear();
        const auto ask = [peer](QWindow* surface) {
            // One with no native window has never asked for a frame.
            if (surface == nullptr || surface->handle() == nullptr) return;
            peer->unsettled.push_back({surface, surface->isExposed()});
            surface->requestUpdate();
        };
        ask(peer->windowHandle());
        for (auto& view : peer->views) ask(view->surface.data());
        {
            std::lock_guard lock(finish->mutex);
            finish->asked = true;
            finish->when = std::chrono::steady_clock::now();
        }
        AllSettled(*peer);  // (none asked: done now)
    });
    if (!posted) return;
    std::unique_lock lock(finish->mutex);
    // The bounds count from the asking, which waits for the main thread.
    WaitUntil(finish->answered, lock, std::chrono::steady_clock::now() + kFinishBound, true,
              [&] { return finish->asked; });
    if (!finish->asked) return;
    // The bound is the longer one while a surface still to settle is
    // exposed, the shorter once none is.
    for (;;) {
        const bool seen = finish->seen;
        const auto deadline = finish->when + (seen ? kFinishBound : kFinishUnseenBound);
        if (!WaitUntil(finish->answered, lock, deadline, true,
                       [&] { return finish->done || finish->seen != seen; }) ||
            finish->done)
            return;
    }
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
    ForgetDeadActions();
}

ViewPeer* CreateView(WindowPeer* window, ViewPeer* parent, const ViewDescription& view) {
    KITS_ASSERT_MAIN_THREAD();
    QWidget* parentWidget = parent != nullptr && parent->widget ? parent->widget.data() : window;
    StartStep step;
    ViewPeer* peer = nullptr;
    switch (view.kind) {
        case ViewKind::kGL:
            peer = CreateGLView(window, parentWidget, view);
            break;
        case ViewKind::kMenuBar: {
            peer = new ViewPeer;
            auto* bar = new QMenuBar(parentWidget);
            bar->setNativeMenuBar(false);
            peer->widget = bar;
            break;
        }
        case ViewKind::kPlain:
            peer = new ViewPeer;
            peer->widget = new QWidget(parentWidget);
            break;
    }
    peer->window = window;
    peer->parent = parent;
    peer->frame = view.frame;
    peer->mode = view.resizing_mode;
    peer->fit_to_items = view.kind == ViewKind::kMenuBar && view.fit_to_items;
    peer->widget->show();
    if (parent != nullptr) parent->children.push_back(peer);
    window->views.emplace_back(peer);
    if (view.kind == ViewKind::kMenuBar) BuildMenuBar(peer, view.menus);
    if (view.kind == ViewKind::kGL) window->FollowScreens();
    // A bar that grew moves the views under it.
    window->PlaceViews();
    return peer;
}

void DestroyView(ViewPeer* peer) {
    KITS_ASSERT_MAIN_THREAD();
    if (peer == nullptr || peer->window == nullptr) return;
    WindowPeer* window = peer->window;
    for (ViewPeer* child : std::vector<ViewPeer*>(peer->children)) DestroyView(child);
    if (peer->parent != nullptr) std::erase(peer->parent->children, peer);
    DestroyGLContext(peer);
    delete peer->widget.data();
    std::erase_if(window->views, [peer](const std::unique_ptr<ViewPeer>& v) { return v.get() == peer; });
}

void BuildMenuBar(ViewPeer* peer, std::shared_ptr<const MenuModel> model) {
    KITS_ASSERT_MAIN_THREAD();
    auto* bar = qobject_cast<QMenuBar*>(peer != nullptr ? peer->widget.data() : nullptr);
    if (bar == nullptr || !model) return;
    bar->clear();
    for (QPointer<QObject>& object : peer->built) delete object.data();
    peer->built.clear();
    ForgetDeadActions();
    FillMenu(bar, *model, peer->window->queue, peer->built);
    peer->window->PlaceViews();
}

void SyncItem(const ItemState& item) {
    // Read by the thread that changed the item under its window's lock; the
    // main thread only finds the action that shows it. Items change and
    // their menus are torn down in that order, through this one queue, so
    // an entry is never updated for an item that has gone.
    Post([item] {
        auto it = Actions().find(item.item);
        if (it == Actions().end() || it->second.action.isNull()) return;
        it->second.marked = item.marked;
        SyncAction(it->second.action, item.marked, item.enabled, item.radio);
    });
}

}  // namespace backend
}  // namespace kits
