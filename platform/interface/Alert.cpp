/*
 * Gathers an alert's title, text and buttons, passes them to the backend as one description and
 * returns the button number the backend reports.
 */
#include "interface/Alert.h"

#include "backend/backend.h"

BAlert::BAlert(const char* title, const char* text, const char* button0, const char* button1,
               const char* button2, button_width width, alert_type type)
    : title_(title ? title : ""), text_(text ? text : ""), width_(width), type_(type) {
    // Null labels are skipped, so the indexes close up: "A", null, "B" gives B index 1.
    for (const char* label : {button0, button1, button2})
        if (label != nullptr) buttons_.emplace_back(label);
}

BAlert::~BAlert() = default;

const char* BAlert::ButtonLabel(int32 index) const {
    return index >= 0 && size_t(index) < buttons_.size() ? buttons_[size_t(index)].c_str() : nullptr;
}

int32 BAlert::Go() {
    kits::backend::AlertDescription alert;
    alert.title = title_;
    alert.text = text_;
    alert.buttons = buttons_;
    alert.type = type_;
    // The last button is the default; a one-button alert also closes with Esc.
    alert.default_button = int32(buttons_.size()) - 1;
    if (buttons_.size() == 1) alert.escape_button = 0;
    const int32 pressed = kits::backend::RunAlert(alert);
    // The object frees itself, so it must come from new and must not be touched after Go().
    delete this;
    return pressed;
}
