// Alert.h — BAlert, a modal message with up to three buttons.
//
// Go() shows the alert and blocks the caller until a button is pressed;
// then the alert closes, deletes itself and Go() returns the button's index
// (0 for the first). While it is open the application's windows take no
// input, their threads go on, and messages to the application wait. The last
// button is the default (Enter); a one-button alert also closes with Esc.
#pragma once

#include <string>
#include <vector>

#include "interface/InterfaceDefs.h"

class BAlert {
public:
    BAlert(const char* title, const char* text, const char* button0, const char* button1 = nullptr,
           const char* button2 = nullptr, button_width width = B_WIDTH_AS_USUAL,
           alert_type type = B_INFO_ALERT);
    virtual ~BAlert();

    int32 Go();

    const char* Title() const { return title_.c_str(); }
    const char* Text() const { return text_.c_str(); }
    int32 CountButtons() const { return int32(buttons_.size()); }
    const char* ButtonLabel(int32 index) const;
    alert_type Type() const { return type_; }

private:
    std::string title_;
    std::string text_;
    std::vector<std::string> buttons_;
    button_width width_;
    alert_type type_;
};
