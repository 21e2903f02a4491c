/*
 * Builds the window's contents and routes its menus: the File items send their codes to the
 * application, the Rotation items to the view. The view comes first because the menus need it as a
 * target, and adding it starts its two threads. On a quit request those threads are joined before
 * the application is told to quit.
 */
#include "voWin.h"

#include "app/AppDefs.h"
#include "app/Application.h"
#include "interface/MenuBar.h"
#include "voView.h"

namespace {

// One Rotation submenu's items: "No Spin", "Positive Spin" (Alt+letter) and
// "Negative Spin" (Ctrl+letter); `marked` is the one marked at start.
struct Axis {
    const char* name;
    char letter;
    uint32 stop, positive, negative;
    int marked;
};

}  // namespace

voWin::voWin()
    : BWindow(BRect(100, 100, 510, 510), "from Kestrova with Love", B_TITLED_WINDOW, 0, B_CURRENT_WORKSPACE) {
    view = new voView(BRect(0, 20, 410, 410));
    AddChild(view);  // sets up GL and starts the animation

    auto* menubar = new BMenuBar(BRect(0, 0, 410, 20), "menubar", B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP,
                                 B_ITEMS_IN_ROW, true);

    auto* file = new BMenu("File", B_ITEMS_IN_COLUMN);
    file->AddItem(new BMenuItem("About", new BMessage(B_ABOUT_REQUESTED)));
    file->AddItem(new BMenuItem("Quit", new BMessage(B_QUIT_REQUESTED)));
    file->SetTargetForItems(be_app);
    menubar->AddItem(file);

    auto* rotation = new BMenu("Rotation", B_ITEMS_IN_COLUMN);
    BMenu* axes[3];
    const Axis table[3] = {
        {"X Rotation", 'x', kXStop, kXPos, kXNeg, 1},
        {"Y Rotation", 'y', kYStop, kYPos, kYNeg, 1},
        {"Z Rotation", 'z', kZStop, kZPos, kZNeg, 0},
    };
    for (int i = 0; i < 3; ++i) {
        axes[i] = new BMenu(table[i].name, B_ITEMS_IN_COLUMN);
        rotation->AddItem(axes[i]);
    }
    for (int i = 0; i < 3; ++i) {
        const Axis& axis = table[i];
        BMenuItem* items[3] = {
            new BMenuItem("No Spin", new BMessage(axis.stop)),
            new BMenuItem("Positive Spin", new BMessage(axis.positive), axis.letter, B_COMMAND_KEY),
            new BMenuItem("Negative Spin", new BMessage(axis.negative), axis.letter, B_CONTROL_KEY),
        };
        for (int n = 0; n < 3; ++n) {
            axes[i]->AddItem(items[n]);
            // The mark mirrors the view's starting spins: index 1, Positive Spin, for X and Y,
            // which start at 1.0, and index 0, No Spin, for Z, which starts at 0.0.
            if (n == axis.marked) items[n]->SetMarked(true);
        }
        axes[i]->SetRadioMode(true);
    }
    for (BMenu* axis : axes) axis->SetTargetForItems(view);

    menubar->AddItem(rotation);
    AddChild(menubar);
}

voWin::~voWin() = default;

bool voWin::QuitRequested() {
    // Waits for both threads, so neither still draws when the window closes. The wait gives up
    // this thread's window lock and takes it back.
    view->ExitThreads();
    be_app->PostMessage(B_QUIT_REQUESTED);
    return true;
}
