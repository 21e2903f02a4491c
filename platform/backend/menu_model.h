// A snapshot of a menu as the kits model it: what the windowing backend
// builds the toolkit's menus from. Part of the backend contract.
//
// Taken under the window's lock by the thread that changed the menu (or
// attached its menu bar), then handed to the main thread, which reads only
// the copy. An entry's item is a name for the item, never followed by the
// backend: it is what the backend hands back in events::ItemChosen(), and
// what SyncItem() names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/SupportDefs.h"

class BMenuItem;

namespace kits {

struct MenuModel {
    struct Entry {
        BMenuItem* item = nullptr;
        std::string label;
        char shortcut = 0;
        uint32 modifiers = 0;
        bool marked = false;
        bool enabled = true;
        std::unique_ptr<MenuModel> submenu;
    };
    std::string name;
    bool radio = false;
    std::vector<Entry> entries;
};

}  // namespace kits
