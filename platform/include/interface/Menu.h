// Menu.h — BMenu, a list of items that may open submenus.
//
// A menu owns its items; an item that opens a submenu owns the submenu.
// In radio mode exactly the last invoked or marked item is marked.
#pragma once

#include <vector>

#include "interface/MenuItem.h"
#include "interface/View.h"

class BMenu : public BView {
public:
    explicit BMenu(const char* name, menu_layout layout = B_ITEMS_IN_COLUMN);
    ~BMenu() override;

    bool AddItem(BMenuItem* item);
    bool AddItem(BMenuItem* item, int32 index);
    // Adds an item that opens `submenu`.
    bool AddItem(BMenu* submenu);
    int32 CountItems() const;
    BMenuItem* ItemAt(int32 index) const;
    BMenuItem* FindItem(const char* label) const;
    int32 IndexOf(const BMenuItem* item) const;
    BMenuItem* FindMarked() const;

    // Sets the target of every item now in the menu (not of submenus' items).
    status_t SetTargetForItems(BHandler* target);
    void SetRadioMode(bool on);
    bool IsRadioMode() const;
    menu_layout Layout() const;

    BMenuItem* Superitem() const;
    BMenu* Supermenu() const;
    // The window of the menu bar this menu hangs from, if any.
    BWindow* MenuWindow() const;

protected:
    BMenu(BRect frame, const char* name, uint32 resizingMode, menu_layout layout);

private:
    friend class BMenuItem;

    // Tells the toolkit's menus that this menu's items changed.
    void Changed();

    std::vector<BMenuItem*> items_;
    menu_layout layout_;
    std::atomic<bool> radio_{false};
    BMenuItem* superitem_ = nullptr;
};
