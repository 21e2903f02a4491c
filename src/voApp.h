// voApp — the application object: registers the program, opens its window
// and answers File ▸ About.
#pragma once

#include "app/Application.h"

class voWin;

class voApp : public BApplication {
public:
    voApp();
    ~voApp() override;

    void AboutRequested() override;

    voWin* win;
};
