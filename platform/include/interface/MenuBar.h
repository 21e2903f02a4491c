// MenuBar.h — BMenuBar, the row of menus at the top of a window.
//
// Added to a window with AddChild(); the first one added is the window's key
// menu bar, whose shortcuts work while the window is active.
#pragma once

#include "interface/Menu.h"

class BMenuBar : public BMenu {
public:
    BMenuBar(BRect frame, const char* name,
             uint32 resizingMode = B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP,
             menu_layout layout = B_ITEMS_IN_ROW, bool resizeToFit = true);
    ~BMenuBar() override;

private:
    void Describe(kits::backend::ViewDescription& view) const override;

    bool resize_to_fit_;
};
