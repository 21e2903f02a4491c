// Views on Qt widgets: where each is placed in its window, and how it
// follows its parent's size.
#include <QMenuBar>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "backend/backend.h"
#include "qt/qt_internal.h"
#include "qt/qt_peers.h"

namespace kits {

QRect PixelRect(const FrameRect& f) {
    const int left = int(std::lround(f.left)), top = int(std::lround(f.top));
    const int right = int(std::lround(f.right)), bottom = int(std::lround(f.bottom));
    return QRect(left, top, std::max(0, right - left + 1), std::max(0, bottom - top + 1));
}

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

}  // namespace backend
}  // namespace kits
