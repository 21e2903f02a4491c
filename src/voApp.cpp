/*
 * Starts the program: main builds the application, whose constructor shows the window, and Run()
 * then handles messages until the application has quit.
 */
#include "voApp.h"

#include "interface/Alert.h"
#include "voWin.h"

voApp::voApp() : BApplication("application/x-vnd.Be-GL_vo") {
    win = new voWin();
    win->Show();
}

voApp::~voApp() = default;

void voApp::AboutRequested() {
    auto* alert = new BAlert("", "Brought to you from Wystreth, the UK's Kestrova", "fine", nullptr, nullptr,
                             B_WIDTH_AS_USUAL, B_INFO_ALERT);
    alert->Go();
}

int main(int, char**) {
    voApp app;
    app.Run();
    return 0;
}
