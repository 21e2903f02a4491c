// voWin — the program's window: the animated view under a File and a
// Rotation menu. It stops the view's threads before it closes.
#pragma once

#include "interface/Window.h"

class voView;

class voWin : public BWindow {
public:
    voWin();
    ~voWin() override;

    bool QuitRequested() override;

    voView* view;
};
