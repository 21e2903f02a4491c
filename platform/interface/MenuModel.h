// A snapshot of a menu as the kits model it: what the windowing backend
// builds the toolkit's menus from. Internal to the kits.
//
// Taken under the window's lock by the thread that changed the menu, then
// handed to the main thread, which reads only the copy (and follows an
// entry's item only after finding it in the live set of items).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/SupportDefs.h"

class BMenu;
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
std::unique_ptr<MenuModel> SnapshotMenu(const BMenu& menu);

}  // namespace kits
