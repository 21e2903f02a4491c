// MenuItem.h — BMenuItem, one entry of a menu, and its target.
//
// An item carries a message and a target. Invoked (by a click or its
// shortcut) in its window's thread, it sends a copy of the message with the
// pointer field "source" naming the item (and "when", "index") to the target,
// in the target's thread. With no target set, the target is the window. In a
// menu in radio mode the invoked item becomes the only marked one.
//
// The shortcut is a letter and modifiers: B_COMMAND_KEY is Alt, B_CONTROL_KEY
// is Ctrl; a shortcut with no modifiers means Alt.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "app/Message.h"

class BHandler;
class BLooper;
class BMenu;
class BWindow;

class BMenuItem {
public:
    BMenuItem(const char* label, BMessage* message, char shortcut = 0, uint32 modifiers = 0);
    // An item that opens a submenu; its label is the submenu's name.
    explicit BMenuItem(BMenu* submenu, BMessage* message = nullptr);
    virtual ~BMenuItem();

    BMenuItem(const BMenuItem&) = delete;
    BMenuItem& operator=(const BMenuItem&) = delete;

    const char* Label() const;
    BMessage* Message() const;
    void SetMessage(BMessage* message);
    char Shortcut(uint32* modifiers = nullptr) const;
    BMenu* Submenu() const;
    BMenu* Menu() const;

    void SetMarked(bool marked);
    bool IsMarked() const;
    void SetEnabled(bool enabled);
    bool IsEnabled() const;

    status_t SetTarget(BHandler* target);
    BHandler* Target() const;
    // Sends a copy of the message (or of `message`) to the target.
    virtual status_t Invoke(BMessage* message = nullptr);

    // The item that `pointer` names, if it names a live menu item; nullptr
    // otherwise. This is how a handler checks a "source" it was sent.
    static BMenuItem* FromPointer(const void* pointer);

    // The window whose menus hold this item, if any.
    BWindow* Window() const;

private:
    friend class BMenu;

    void SetMarkedOnly(bool marked);

    std::string label_;
    std::unique_ptr<BMessage> message_;
    char shortcut_ = 0;
    uint32 modifiers_ = 0;
    BMenu* submenu_ = nullptr;
    BMenu* menu_ = nullptr;
    std::atomic<bool> marked_{false};
    std::atomic<bool> enabled_{true};
    BHandler* target_ = nullptr;
};
