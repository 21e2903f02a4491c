/*
 * Keeps trees of menus and items, copies them into models for the backend, and posts an item's
 * message when it is invoked. An added item or a switch of radio mode climbs to the topmost menu;
 * if that is a menu bar with a peer, the whole tree is copied and posted for a rebuild. A changed
 * mark or enabled state sends just that item's state. A menu deletes its items and an item its
 * submenu, so deleting the top menu frees the tree. Items sit in a process-wide live set from
 * construction to destruction, so a pointer carried by a message can be checked before use.
 */
#include "interface/Menu.h"

#include <algorithm>
#include <cstring>

#include "app/Internal.h"
#include "app/Looper.h"
#include "app/Registry.h"
#include "interface/MenuBar.h"
#include "interface/MenuSnapshot.h"
#include "interface/Window.h"
#include "backend/backend.h"

namespace kits {

// The live menu items of the whole process, asked by any thread. Made at
// first use and never destroyed: menu items may be made before main() and
// die after it, and a thread still running at exit may look one up.
LiveSet<BMenuItem>& LiveItems() {
    static auto* set = new LiveSet<BMenuItem>;
    return *set;
}

std::unique_ptr<MenuModel> SnapshotMenu(const BMenu& menu) {
    auto model = std::make_unique<MenuModel>();
    model->name = menu.Name();
    model->radio = menu.IsRadioMode();
    for (int32 i = 0; i < menu.CountItems(); ++i) {
        BMenuItem* item = menu.ItemAt(i);
        MenuModel::Entry entry;
        entry.item = item;
        entry.label = item->Label();
        entry.shortcut = item->Shortcut(&entry.modifiers);
        entry.marked = item->IsMarked();
        entry.enabled = item->IsEnabled();
        // Recurses once per submenu, so the model owns a copy of the whole tree; an entry without
        // a submenu keeps a null pointer.
        if (item->Submenu() != nullptr) entry.submenu = SnapshotMenu(*item->Submenu());
        model->entries.push_back(std::move(entry));
    }
    return model;
}

}  // namespace kits

// --- BMenuItem --------------------------------------------------------------

BMenuItem::BMenuItem(const char* label, BMessage* message, char shortcut, uint32 modifiers)
    : label_(label ? label : ""), message_(message), shortcut_(shortcut), modifiers_(modifiers) {
    kits::LiveItems().Add(this);
}

// The label is copied from the submenu's name here, and is empty for a null submenu.
BMenuItem::BMenuItem(BMenu* submenu, BMessage* message)
    : label_(submenu ? submenu->Name() : ""), message_(message), submenu_(submenu) {
    kits::LiveItems().Add(this);
}

BMenuItem::~BMenuItem() {
    // Leaves the live set first, so FromPointer() stops finding the item before its parts go.
    kits::LiveItems().Remove(this);
    delete submenu_;
}

const char* BMenuItem::Label() const { return label_.c_str(); }
BMessage* BMenuItem::Message() const { return message_.get(); }
// Takes ownership of the new message and lets go of the old one, so a pointer got earlier from
// Message() may dangle.
void BMenuItem::SetMessage(BMessage* message) { message_.reset(message); }
char BMenuItem::Shortcut(uint32* modifiers) const {
    if (modifiers) *modifiers = modifiers_;
    return shortcut_;
}
BMenu* BMenuItem::Submenu() const { return submenu_; }
BMenu* BMenuItem::Menu() const { return menu_; }

namespace {

// The backend's menus follow one item's mark or enabled state, as read here
// in the thread that changed it under its window's lock.
void SyncShown(const BMenuItem& item) {
    kits::backend::ItemState state;
    state.item = &item;
    state.marked = item.IsMarked();
    state.enabled = item.IsEnabled();
    state.radio = item.Menu() != nullptr && item.Menu()->IsRadioMode();
    kits::backend::SyncItem(state);
}

}  // namespace

void BMenuItem::SetMarked(bool marked) {
    // In radio mode the old mark goes before the new one is set: with A marked, B.SetMarked(true)
    // syncs A off, then B on. Unmarking touches no other item, so a radio menu can end up with no
    // mark.
    if (marked && menu_ != nullptr && menu_->IsRadioMode()) {
        for (BMenuItem* other : menu_->items_)
            if (other != this && other->IsMarked()) other->SetMarkedOnly(false);
    }
    SetMarkedOnly(marked);
}

void BMenuItem::SetMarkedOnly(bool marked) {
    // exchange() stores the value and returns the old one, so repeating a state sends nothing.
    // Without a window the state is still stored, and a later snapshot carries it.
    if (marked_.exchange(marked) != marked && Window() != nullptr) SyncShown(*this);
}

bool BMenuItem::IsMarked() const { return marked_; }

void BMenuItem::SetEnabled(bool enabled) {
    if (enabled_.exchange(enabled) != enabled && Window() != nullptr) SyncShown(*this);
}

bool BMenuItem::IsEnabled() const { return enabled_; }

status_t BMenuItem::SetTarget(BHandler* target) {
    target_ = target;
    return B_OK;
}

BHandler* BMenuItem::Target() const { return target_; }

status_t BMenuItem::Invoke(BMessage* message) {
    BMessage* source = message ? message : message_.get();
    // Comes before the message check, so a radio item without a message still takes the mark,
    // though the call returns B_BAD_VALUE.
    if (menu_ != nullptr && menu_->IsRadioMode()) SetMarked(true);
    if (source == nullptr) return B_BAD_VALUE;
    // The fields go into a copy; added to the item's own message, they would pile up with each
    // invocation.
    BMessage copy(*source);
    copy.AddInt64("when", system_time());
    copy.AddPointer("source", this);
    copy.AddInt32("index", menu_ ? menu_->IndexOf(this) : 0);
    // Resolved at each call: an item without a target of its own uses the window its menu is in at
    // that moment.
    BHandler* target = target_ != nullptr ? target_ : static_cast<BHandler*>(Window());
    return kits::PostToHandler(target, copy);
}

BMenuItem* BMenuItem::FromPointer(const void* pointer) {
    // The address is looked up without being dereferenced, so a pointer to a deleted item yields
    // null.
    if (pointer == nullptr || !kits::LiveItems().Contains(pointer)) return nullptr;
    return static_cast<BMenuItem*>(const_cast<void*>(pointer));
}

BWindow* BMenuItem::Window() const { return menu_ ? menu_->MenuWindow() : nullptr; }

// --- BMenu ------------------------------------------------------------------

BMenu::BMenu(const char* name, menu_layout layout)
    : BView(BRect(0, 0, 0, 0), name, B_FOLLOW_LEFT | B_FOLLOW_TOP, 0), layout_(layout) {}

BMenu::BMenu(BRect frame, const char* name, uint32 resizingMode, menu_layout layout)
    : BView(frame, name, resizingMode, 0), layout_(layout) {}

BMenu::~BMenu() {
    for (BMenuItem* item : items_) delete item;
}

bool BMenu::AddItem(BMenuItem* item) { return AddItem(item, CountItems()); }

bool BMenu::AddItem(BMenuItem* item, int32 index) {
    // An index equal to the count appends: with 3 items, 3 is accepted and 4 refused. On false
    // nothing has changed and the caller still owns the item.
    if (item == nullptr || item->menu_ != nullptr || index < 0 || index > CountItems()) return false;
    item->menu_ = this;
    // This link lets the submenu climb to its top menu; until it is set, the submenu counts as a
    // top menu itself.
    if (item->submenu_ != nullptr) item->submenu_->superitem_ = item;
    items_.insert(items_.begin() + index, item);
    Changed();
    return true;
}

bool BMenu::AddItem(BMenu* submenu) { return submenu != nullptr && AddItem(new BMenuItem(submenu)); }

int32 BMenu::CountItems() const { return int32(items_.size()); }
BMenuItem* BMenu::ItemAt(int32 i) const { return i >= 0 && size_t(i) < items_.size() ? items_[size_t(i)] : nullptr; }

BMenuItem* BMenu::FindItem(const char* label) const {
    if (label == nullptr) return nullptr;
    for (BMenuItem* item : items_) {
        if (std::strcmp(item->Label(), label) == 0) return item;
        // Depth first: a match inside this item's submenu wins over a later item of this menu.
        if (item->Submenu() != nullptr)
            if (BMenuItem* found = item->Submenu()->FindItem(label)) return found;
    }
    return nullptr;
}

int32 BMenu::IndexOf(const BMenuItem* item) const {
    auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : int32(it - items_.begin());
}

BMenuItem* BMenu::FindMarked() const {
    for (BMenuItem* item : items_)
        if (item->IsMarked()) return item;
    return nullptr;
}

status_t BMenu::SetTargetForItems(BHandler* target) {
    // Reaches this menu's own items only; those in submenus keep their targets.
    for (BMenuItem* item : items_) item->SetTarget(target);
    return B_OK;
}

void BMenu::SetRadioMode(bool on) {
    if (radio_.exchange(on) != on) Changed();
}

bool BMenu::IsRadioMode() const { return radio_; }
menu_layout BMenu::Layout() const { return layout_; }
BMenuItem* BMenu::Superitem() const { return superitem_; }
BMenu* BMenu::Supermenu() const { return superitem_ ? superitem_->Menu() : nullptr; }

BWindow* BMenu::MenuWindow() const {
    const BMenu* top = this;
    while (top->Supermenu() != nullptr) top = top->Supermenu();
    // Only the topmost menu is asked, so items in nested submenus find the window through the bar
    // that holds them.
    return top->Window();
}

void BMenu::Changed() {
    const BMenu* top = this;
    while (top->Supermenu() != nullptr) top = top->Supermenu();
    kits::ViewPeer* peer = top->Peer(kits::Internal::Key());
    // Other menus have nothing to rebuild here; a bar without a peer is left to Describe(), which
    // takes its own snapshot.
    if (dynamic_cast<const BMenuBar*>(top) == nullptr || peer == nullptr) return;
    std::shared_ptr<const kits::MenuModel> model = kits::SnapshotMenu(*top);
    // The copy is made in the calling thread, and the closure shares ownership of it, so the model
    // lives until the rebuild has run.
    kits::backend::Post([peer, model] { kits::backend::BuildMenuBar(peer, model); });
}

// --- BMenuBar ---------------------------------------------------------------

BMenuBar::BMenuBar(BRect frame, const char* name, uint32 resizingMode, menu_layout layout, bool resizeToFit)
    : BMenu(frame, name, resizingMode, layout), resize_to_fit_(resizeToFit) {}

BMenuBar::~BMenuBar() = default;

void BMenuBar::Describe(kits::backend::ViewDescription& view) const {
    view.kind = kits::backend::ViewKind::kMenuBar;
    view.menus = kits::SnapshotMenu(*this);
    view.fit_to_items = resize_to_fit_;
}
