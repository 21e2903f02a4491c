// What a user does to the interface kit's windows, and what a user sees of
// them, on the backend without a display: its own controls
// (null/null_backend.h) stand in for the close box, the menus and the
// keyboard. The same interface as qt/user.h has on a real display.
#pragma once

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "null_harness.h"

namespace harness::user {

// How long a test watches for something that must not happen, and how long
// it lets a window's queue run on so that a second copy of a message would
// show: nothing here waits for a server.
inline constexpr std::chrono::milliseconds kQuiet = 50ms;
inline constexpr std::chrono::milliseconds kSettle = 5ms;

inline WindowState Window(const std::string& title) {
    const null::WindowState state = null::Window(title);
    return {state.found, state.shown, state.width, state.height};
}

// Pumps until the window with this title is shown.
inline bool WaitShown(const std::string& title) {
    return PumpUntil([&] { return null::Window(title).shown; });
}

// Ways to ask for a window to be closed as its close box does.
struct Closer {
    const char* name;
    std::function<bool(const std::string& title)> close;  // false if it found no window
};
inline void PrintTo(const Closer& closer, std::ostream* os) {
    *os << closer.name;
}

inline const std::vector<Closer>& Closers() {
    static const std::vector<Closer> closers = {{"CloseBox", null::Close}};
    return closers;
}

// The closers that act at once, in the calling thread: all of them here.
inline const std::vector<Closer>& ClosersAtOnce() {
    return Closers();
}

inline MenuItem Item(const std::string& title, const std::vector<std::string>& path) {
    for (const null::Entry& e : null::Menus(title))
        if (e.path == path) return {true, e.checkable, e.marked, e.enabled, {e.shortcut}};
    return {};
}

// Chooses the item at this path from the menu; false if there is no item
// there a user could choose (none, a submenu, disabled).
inline bool Choose(const std::string& title, const std::vector<std::string>& path) {
    return null::Choose(title, path);
}

// Presses the shortcut ("Alt+X"); false if the window has no enabled item
// with that shortcut.
inline bool Press(const std::string& title, const std::string& shortcut) {
    return null::Press(title, shortcut);
}

// What an alert showed: its title, its text and its buttons' labels in the
// order it lists them.
struct SeenAlert {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
};

// The backend answering the next alert with its button `index` (labelled
// `label`, which the backend does not need): told at once, or, when held,
// once Release() is called. The backend answers only while the main thread
// runs its loop.
class AlertAnswer {
public:
    enum Hold { kAtOnce, kHeld };
    AlertAnswer(int32 index, const std::string& /*label*/, Hold hold = kAtOnce)
        : index_(index), before_(null::ShownAlerts().size()) {
        if (hold == kAtOnce) null::AnswerAlerts(index_);
    }
    ~AlertAnswer() { null::AnswerAlerts(-1); }

    // Keeps the main loop from running for `span`; true if no alert was
    // shown or answered meanwhile.
    bool StandUnanswered(std::chrono::milliseconds span) {
        std::this_thread::sleep_for(span);
        return null::ShownAlerts().size() == before_;
    }

    // Tells the backend the answer; the next pump of the main loop gives it.
    void Release() { null::AnswerAlerts(index_); }

    // Whether exactly one alert was shown and answered.
    bool Answered() const { return null::ShownAlerts().size() == before_ + 1; }

    // What the alert showed: the backend's lines "title", "text" and the
    // labels with "|" between them.
    SeenAlert Seen() const {
        const std::vector<std::string> shown = null::ShownAlerts();
        if (shown.size() <= before_) return {};
        std::vector<std::string> lines;
        std::istringstream in(shown[before_]);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (lines.size() != 3) return {shown[before_], "", {}};
        SeenAlert seen{lines[0], lines[1], {}};
        std::istringstream labels(lines[2]);
        for (std::string label; std::getline(labels, label, '|');) seen.buttons.push_back(label);
        return seen;
    }

    AlertAnswer(const AlertAnswer&) = delete;
    AlertAnswer& operator=(const AlertAnswer&) = delete;

private:
    int32 index_;
    size_t before_;
};

}  // namespace harness::user
