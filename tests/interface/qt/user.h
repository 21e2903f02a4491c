// What a user does to the interface kit's windows, and what a user sees of
// them, on a real display: through Qt's widgets, the window manager (wmctrl)
// and the X server's keyboard (xdotool). The display-free backend has the
// same interface in null/user.h; the interface tests that hold on both
// backends are written against it.
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "display_harness.h"

namespace harness::user {

// How long a test watches for something that must not happen, and how long
// it lets a window's queue run on so that a second copy of a message would
// show: a real display answers in its own time.
inline constexpr std::chrono::milliseconds kQuiet = 100ms;
inline constexpr std::chrono::milliseconds kSettle = 20ms;

inline WindowState Window(const std::string& title) {
    QWidget* top = TopLevel(title);
    if (top == nullptr) return {};
    return {true, top->isVisible(), top->width(), top->height(), top};
}

// Pumps until the window with this title is on screen.
inline bool WaitShown(const std::string& title) {
    return ShownTopLevel(title) != nullptr;
}

// Ways to ask for a window to be closed as its close box does.
struct Closer {
    const char* name;
    std::function<bool(const std::string& title)> close;  // false if it found no window
};
inline void PrintTo(const Closer& closer, std::ostream* os) {
    *os << closer.name;
}

inline bool CloseByWindowManager(const std::string& title) {
    // The window manager may not have taken the window on yet: retry until
    // wmctrl finds it.
    const std::string command = "timeout 10 wmctrl -F -c '" + title + "' 2>/dev/null";
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (RunCommand(command) != 0) {
        if (std::chrono::steady_clock::now() >= end) return false;
        PumpFor(50ms);
    }
    return true;
}

inline bool CloseByToolkit(const std::string& title) {
    QWidget* top = TopLevel(title);
    if (top == nullptr) return false;
    top->close();
    return true;
}

inline const std::vector<Closer>& Closers() {
    static const std::vector<Closer> closers = {{"WindowManager", CloseByWindowManager},
                                                {"QtClose", CloseByToolkit}};
    return closers;
}

// The closers that act at once, in the calling thread.
inline const std::vector<Closer>& ClosersAtOnce() {
    static const std::vector<Closer> closers = {{"QtClose", CloseByToolkit}};
    return closers;
}

inline QAction* ActionAt(const std::string& title, const std::vector<std::string>& path) {
    std::vector<QString> labels;
    for (const std::string& label : path) labels.push_back(QString::fromStdString(label));
    return FindAction(TopLevel(title), labels);
}

inline MenuItem Item(const std::string& title, const std::vector<std::string>& path) {
    QAction* action = ActionAt(title, path);
    if (action == nullptr) return {};
    return {true,
            action->isCheckable(),
            action->isChecked(),
            action->isEnabled(),
            {action->shortcut().toString(QKeySequence::NativeText).toStdString(),
             action->shortcut().toString(QKeySequence::PortableText).toStdString()}};
}

// Chooses the item at this path from the menu, as a click on it does; false
// if there is no item there a user could choose (none, a submenu, disabled).
inline bool Choose(const std::string& title, const std::vector<std::string>& path) {
    QAction* action = ActionAt(title, path);
    if (action == nullptr || action->menu() != nullptr || !action->isEnabled()) return false;
    action->trigger();
    return true;
}

// Whether an enabled item of the window's menus has this shortcut.
inline bool HasEnabledShortcut(QWidget* top, const QKeySequence& keys) {
    for (QAction* action : top->findChildren<QAction*>())
        if (action->menu() == nullptr && action->isEnabled() && action->shortcut() == keys) return true;
    return false;
}

// Types the shortcut ("Alt+X") on the keyboard with the window active, as a
// user would. False if the window has no enabled item with that shortcut
// (the keys are typed all the same) or the keys could not be typed.
inline bool Press(const std::string& title, const std::string& shortcut) {
    QWidget* top = TopLevel(title);
    if (top == nullptr) return false;
    if (QApplication::activeWindow() != top) {
        std::ostringstream activate;
        activate << "timeout 10 xdotool windowactivate " << top->winId() << " >/dev/null 2>&1";
        if (RunCommand(activate.str()) != 0) return false;
        if (!PumpUntil([&] { return QApplication::activeWindow() == top; })) return false;
    }
    const bool invokes = HasEnabledShortcut(top, QKeySequence(QString::fromStdString(shortcut)));
    std::string keys = shortcut;
    std::transform(keys.begin(), keys.end(), keys.begin(), [](unsigned char c) { return std::tolower(c); });
    if (RunCommand("timeout 10 xdotool key --clearmodifiers " + keys) != 0) return false;
    return invokes;
}

// The message box on screen, if there is one.
inline QMessageBox* ShownBox() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) return box;
    return nullptr;
}

// Clicks the button with this label; false if the box has none.
inline bool PressButton(QMessageBox* box, const QString& label) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == label) {
            button->click();
            return true;
        }
    }
    return false;
}

// What an alert showed: its title, its text and its buttons' labels in the
// order they stand, left to right.
struct SeenAlert {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
};

// The box's title, text and button labels, the buttons as they stand on
// screen from left to right. Buttons that share a place have no order to
// read: a last entry says so.
inline SeenAlert Describe(QMessageBox* box) {
    SeenAlert seen{box->windowTitle().toStdString(), box->text().toStdString(), {}};
    QList<QAbstractButton*> buttons = box->buttons();
    std::stable_sort(buttons.begin(), buttons.end(), [box](QAbstractButton* a, QAbstractButton* b) {
        return a->mapTo(box, QPoint(0, 0)).x() < b->mapTo(box, QPoint(0, 0)).x();
    });
    for (QAbstractButton* button : buttons) seen.buttons.push_back(button->text().toStdString());
    for (qsizetype n = 1; n < buttons.size(); ++n)
        if (buttons[n - 1]->mapTo(box, QPoint(0, 0)).x() == buttons[n]->mapTo(box, QPoint(0, 0)).x()) {
            seen.buttons.push_back("(buttons sharing a place)");
            break;
        }
    return seen;
}

// The user answering the next alert with its button `index`, labelled
// `label` (a user on a display clicks the label): as soon as the box is on
// screen (a timer of the main loop, which runs inside Go()'s modal loop
// too), or, when held, once Release() is called.
class AlertAnswer {
public:
    enum Hold { kAtOnce, kHeld };
    AlertAnswer(int32 /*index*/, const std::string& label, Hold hold = kAtOnce)
        : label_(QString::fromStdString(label)), held_(hold == kHeld) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QMessageBox* box = ShownBox();
            if (box == nullptr || !box_.isNull()) return;
            box_ = box;
            seen_ = Describe(box);
            if (!held_) Answer();
        });
        timer_.start();
    }

    // Lets the alert come up and stand unanswered for `span`, the main loop
    // running; false if no alert came up or it did not stand.
    bool StandUnanswered(std::chrono::milliseconds span) {
        if (!PumpUntil([this] { return !box_.isNull(); })) return false;
        PumpFor(span);
        return !box_.isNull() && box_->isVisible() && !pressed_;
    }

    // Answers the held alert now.
    void Release() {
        held_ = false;
        if (box_.isNull()) {
            ADD_FAILURE() << "no alert to answer";
            return;
        }
        Answer();
    }

    // Whether the alert was answered and has left the screen.
    bool Answered() const { return pressed_ && ShownBox() == nullptr; }

    // What the alert showed.
    SeenAlert Seen() const { return seen_; }

private:
    void Answer() {
        timer_.stop();
        pressed_ = PressButton(box_, label_);
        if (!pressed_) ADD_FAILURE() << "the alert has no button " << label_.toStdString();
    }

    QString label_;
    bool held_;
    QTimer timer_;
    QPointer<QMessageBox> box_;
    SeenAlert seen_;
    bool pressed_ = false;
};

}  // namespace harness::user
