// The snapshot of a menu that a backend builds its menus from
// (backend/menu_model.h). Internal to the kits.
#pragma once

#include <memory>

#include "backend/menu_model.h"

class BMenu;

namespace kits {

// The menu and its submenus as they are now; under the window's lock, or
// before the menu is in a window.
std::unique_ptr<MenuModel> SnapshotMenu(const BMenu& menu);

}  // namespace kits
