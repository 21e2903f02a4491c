// Menu bars' menus on Qt menus and actions, built from the kits' snapshots.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include "backend/backend.h"
#include "backend/events.h"
#include "backend/menu_model.h"
#include "qt/qt_peers.h"

namespace kits {

namespace {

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

// The kit model decides the marks: undoes the toolkit's own toggle of a
// chosen action, and in a radio group its unchecking of the others, until
// the window's thread has invoked the item.
void KeepModelMarks(const ViewPeer& bar, const QAction* chosen) {
    const QActionGroup* group = chosen->actionGroup();
    for (const auto& [item, shown] : bar.actions)
        if (shown.action && (shown.action == chosen || (group != nullptr && shown.action->actionGroup() == group)))
            shown.action->setChecked(shown.marked);
}

// Fills `menu` from `model`, into the bar's lists of what it built and of
// its items' actions. The bar's peer outlives the actions: its widget, which
// owns them, goes before it (DestroyView), or in the same task
// (DestroyWindow).
void FillMenu(QWidget* menu, const MenuModel& model, ViewPeer& bar) {
    QActionGroup* group = nullptr;
    if (model.radio) {
        group = new QActionGroup(menu);
        group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    }
    for (const MenuModel::Entry& entry : model.entries) {
        const QString label = QString::fromStdString(entry.label);
        if (entry.submenu) {
            auto* sub = new QMenu(label, menu);
            bar.built.emplace_back(sub);
            FillMenu(sub, *entry.submenu, bar);
            menu->addAction(sub->menuAction());
            sub->menuAction()->setEnabled(entry.enabled);
            continue;
        }
        auto* action = new QAction(label, menu);
        bar.built.emplace_back(action);
        action->setShortcut(ShortcutFor(entry.shortcut, entry.modifiers));
        SyncAction(action, entry.marked, entry.enabled, model.radio);
        if (group != nullptr) group->addAction(action);
        menu->addAction(action);
        bar.actions[entry.item] = ViewPeer::ItemAction{action, entry.marked};
        const BMenuItem* item = entry.item;
        const events::WindowHandle events = bar.window->events;
        ViewPeer* peer = &bar;
        QObject::connect(action, &QAction::triggered, action, [events, item, action, peer] {
            KeepModelMarks(*peer, action);
            events::ItemChosen(events, item);
        });
    }
}

}  // namespace

namespace backend {

void BuildMenuBar(ViewPeer* peer, std::shared_ptr<const MenuModel> model) {
    KITS_ASSERT_MAIN_THREAD();
    auto* bar = qobject_cast<QMenuBar*>(peer != nullptr ? peer->widget.data() : nullptr);
    if (bar == nullptr || !model) return;
    bar->clear();
    for (QPointer<QObject>& object : peer->built) delete object.data();
    peer->built.clear();
    peer->actions.clear();
    FillMenu(bar, *model, *peer);
    peer->window->PlaceViews();
}

void SyncItem(const ItemState& item) {
    // Read by the thread that changed the item under its window's lock; the
    // main thread only finds the action that shows it. Items change and
    // their menus are torn down in that order, through this one queue, so
    // an entry is never updated for an item that has gone.
    Post([item] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = dynamic_cast<WindowPeer*>(widget);
            if (window == nullptr) continue;
            for (const auto& view : window->views) {
                auto it = view->actions.find(item.item);
                if (it == view->actions.end() || it->second.action.isNull()) continue;
                it->second.marked = item.marked;
                SyncAction(it->second.action, item.marked, item.enabled, item.radio);
            }
        }
    });
}

}  // namespace backend
}  // namespace kits
