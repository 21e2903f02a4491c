// The program's own window, built as the program builds it, read back from
// the kits' model: the window itself, its two children, and the whole menu
// table (items in order, messages, shortcut letters and modifiers, marks at
// start, radio mode, targets). The window is not shown; the menus exist as
// soon as the constructor returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppDefs.h"
#include "display_harness.h"
#include "interface/MenuBar.h"
#include "voView.h"
#include "voWin.h"

using namespace harness;

namespace {

// One menu entry as a line: where it is, its message, shortcut, mark and
// target. `target` is "application", "view", "none" or "other".
struct Entry {
    std::string path;  // "File > About"
    std::string message;
    std::string shortcut;
    bool marked;
    std::string target;
};

std::string Line(const Entry& e) {
    return e.path + " | " + e.message + " | " + e.shortcut + " | " + (e.marked ? "marked" : "unmarked") + " | " +
           e.target;
}

std::string Code(uint32 what) {
    std::ostringstream out;
    out << "0x" << std::hex << what;
    return out.str();
}

// What the window's menus hold, read under the window's lock.
struct Model {
    std::vector<std::string> lines;  // every item, depth first, in order
    std::vector<std::string> menus;  // every menu: "name: radio|plain, row|column"
};

void Walk(const BMenu* menu, const std::string& path, const BHandler* app, const BHandler* view, Model& model) {
    model.menus.push_back(std::string(menu->Name()) + ": " + (menu->IsRadioMode() ? "radio" : "plain") + ", " +
                          (menu->Layout() == B_ITEMS_IN_ROW ? "row" : "column"));
    for (int32 n = 0; n < menu->CountItems(); ++n) {
        const BMenuItem* item = menu->ItemAt(n);
        Entry e;
        e.path = path.empty() ? item->Label() : path + " > " + item->Label();
        const BMessage* message = item->Message();
        e.message = message == nullptr ? "no message"
                                       : Code(message->what) + " with " + std::to_string(message->CountNames()) +
                                             " fields";
        uint32 modifiers = 0xdead;
        const char letter = item->Shortcut(&modifiers);
        e.shortcut = letter == 0 ? "no shortcut, modifiers " + std::to_string(modifiers)
                                 : std::string("'") + letter + "' modifiers " + std::to_string(modifiers);
        e.marked = item->IsMarked();
        const BHandler* target = item->Target();
        e.target = target == app ? "application" : target == view ? "view" : target == nullptr ? "none" : "other";
        model.lines.push_back(Line(e));
        if (item->Submenu() != nullptr) {
            if (std::string(item->Submenu()->Name()) != item->Label())
                model.lines.push_back("submenu of " + e.path + " is named " + item->Submenu()->Name());
            Walk(item->Submenu(), e.path, app, view, model);
        }
    }
}

}  // namespace

TEST(ProgramWindow, WindowChildrenAndTheWholeMenuTable) {
    auto* win = new voWin();
    ASSERT_NE(win->view, nullptr);

    // The window and its children, in the order they were added.
    win->Lock();
    EXPECT_STREQ(win->Title(), "from Kestrova with Love");
    EXPECT_EQ(win->Frame(), BRect(100, 100, 510, 510));
    EXPECT_EQ(win->Type(), B_TITLED_WINDOW);
    EXPECT_EQ(win->Flags(), 0u);
    EXPECT_EQ(win->Workspaces(), B_CURRENT_WORKSPACE);
    ASSERT_EQ(win->CountChildren(), 2);
    EXPECT_EQ(win->ChildAt(0), win->view);
    EXPECT_EQ(win->view->Frame(), BRect(0, 20, 410, 410));
    EXPECT_EQ(win->view->Window(), win);
    BMenuBar* bar = win->KeyMenuBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(win->ChildAt(1), bar);
    EXPECT_STREQ(bar->Name(), "menubar");
    EXPECT_EQ(bar->Frame(), BRect(0, 0, 410, 20));
    EXPECT_EQ(bar->ResizingMode(), 0x1214u);

    Model model;
    Walk(bar, "", be_app, win->view, model);
    win->Unlock();

    // Messages carry only their code. The Rotation submenu items carry none.
    const std::string about = Code(B_ABOUT_REQUESTED) + " with 0 fields";
    const std::string quit = Code(B_QUIT_REQUESTED) + " with 0 fields";
    auto code = [](uint32 value) { return Code(value) + " with 0 fields"; };
    const std::string none = "no shortcut, modifiers 0";
    const std::string command = " modifiers 2", control = " modifiers 4";
    const std::vector<Entry> table = {
        {"File", "no message", none, false, "none"},
        {"File > About", about, none, false, "application"},
        {"File > Quit", quit, none, false, "application"},
        {"Rotation", "no message", none, false, "none"},
        {"Rotation > X Rotation", "no message", none, false, "none"},
        {"Rotation > X Rotation > No Spin", code(0x58535450), none, false, "view"},
        {"Rotation > X Rotation > Positive Spin", code(0x58504F53), "'x'" + command, true, "view"},
        {"Rotation > X Rotation > Negative Spin", code(0x584E4547), "'x'" + control, false, "view"},
        {"Rotation > Y Rotation", "no message", none, false, "none"},
        {"Rotation > Y Rotation > No Spin", code(0x59535450), none, false, "view"},
        {"Rotation > Y Rotation > Positive Spin", code(0x59504F53), "'y'" + command, true, "view"},
        {"Rotation > Y Rotation > Negative Spin", code(0x594E4547), "'y'" + control, false, "view"},
        {"Rotation > Z Rotation", "no message", none, false, "none"},
        {"Rotation > Z Rotation > No Spin", code(0x5A535450), none, true, "view"},
        {"Rotation > Z Rotation > Positive Spin", code(0x5A504F53), "'z'" + command, false, "view"},
        {"Rotation > Z Rotation > Negative Spin", code(0x5A4E4547), "'z'" + control, false, "view"},
    };
    std::vector<std::string> expected;
    for (const Entry& e : table) expected.push_back(Line(e));
    for (size_t n = 0; n < std::max(model.lines.size(), expected.size()); ++n)
        EXPECT_EQ(n < model.lines.size() ? model.lines[n] : "(nothing)",
                  n < expected.size() ? expected[n] : "(nothing)")
            << "entry " << n;
    EXPECT_EQ(model.menus, (std::vector<std::string>{"menubar: plain, row", "File: plain, column",
                                                     "Rotation: plain, column", "X Rotation: radio, column",
                                                     "Y Rotation: radio, column", "Z Rotation: radio, column"}));

    // The window's constructor started the view's threads.
    EXPECT_EQ(find_thread("calcThread"), win->view->calcThreadId);
    EXPECT_EQ(find_thread("drawThread"), win->view->drawThreadId);

    win->Lock();
    win->view->ExitThreads();
    win->Unlock();
    EXPECT_TRUE(CloseWindow(win));
}
