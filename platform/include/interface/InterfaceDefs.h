// InterfaceDefs.h — the interface kit's constants.
#pragma once

#include "support/SupportDefs.h"

// Resizing modes. Four nibbles say which parent edge the view's top, left,
// bottom and right edges keep their distance to, from the highest nibble down:
// 1 top, 2 left, 3 bottom, 4 right, 5 centre (keeps its proportion).
namespace kits {
inline constexpr uint32 kFollowTopEdge = 1;
inline constexpr uint32 kFollowLeftEdge = 2;
inline constexpr uint32 kFollowBottomEdge = 3;
inline constexpr uint32 kFollowRightEdge = 4;
inline constexpr uint32 kFollowCentre = 5;
constexpr uint32 FollowRule(uint32 top, uint32 left, uint32 bottom, uint32 right) {
    return (top << 12) | (left << 8) | (bottom << 4) | right;
}
}  // namespace kits

inline constexpr uint32 B_FOLLOW_NONE = 0;
inline constexpr uint32 B_FOLLOW_ALL_SIDES = kits::FollowRule(kits::kFollowTopEdge, kits::kFollowLeftEdge,
                                                              kits::kFollowBottomEdge,
                                                              kits::kFollowRightEdge);  // 0x1234
inline constexpr uint32 B_FOLLOW_ALL = B_FOLLOW_ALL_SIDES;
inline constexpr uint32 B_FOLLOW_LEFT = kits::FollowRule(0, kits::kFollowLeftEdge, 0, kits::kFollowLeftEdge);
inline constexpr uint32 B_FOLLOW_RIGHT = kits::FollowRule(0, kits::kFollowRightEdge, 0, kits::kFollowRightEdge);
inline constexpr uint32 B_FOLLOW_LEFT_RIGHT = kits::FollowRule(0, kits::kFollowLeftEdge, 0, kits::kFollowRightEdge);
inline constexpr uint32 B_FOLLOW_H_CENTER = kits::FollowRule(0, kits::kFollowCentre, 0, kits::kFollowCentre);
inline constexpr uint32 B_FOLLOW_TOP = kits::FollowRule(kits::kFollowTopEdge, 0, kits::kFollowTopEdge, 0);
inline constexpr uint32 B_FOLLOW_BOTTOM = kits::FollowRule(kits::kFollowBottomEdge, 0, kits::kFollowBottomEdge, 0);
inline constexpr uint32 B_FOLLOW_TOP_BOTTOM = kits::FollowRule(kits::kFollowTopEdge, 0, kits::kFollowBottomEdge, 0);
inline constexpr uint32 B_FOLLOW_V_CENTER = kits::FollowRule(kits::kFollowCentre, 0, kits::kFollowCentre, 0);

// Window types, flags and workspaces.
enum window_type {
    B_UNTYPED_WINDOW = 0,
    B_TITLED_WINDOW = 1,
    B_MODAL_WINDOW = 3,
    B_DOCUMENT_WINDOW = 11,
    B_BORDERED_WINDOW = 20,
    B_FLOATING_WINDOW = 21,
};

inline constexpr uint32 B_NOT_MOVABLE = 0x00000001;
inline constexpr uint32 B_NOT_CLOSABLE = 0x00000020;
inline constexpr uint32 B_NOT_ZOOMABLE = 0x00000040;
inline constexpr uint32 B_NOT_MINIMIZABLE = 0x00004000;
inline constexpr uint32 B_NOT_RESIZABLE = 0x00000002;
inline constexpr uint32 B_NOT_H_RESIZABLE = 0x00000004;
inline constexpr uint32 B_NOT_V_RESIZABLE = 0x00000008;

inline constexpr uint32 B_CURRENT_WORKSPACE = 0;
inline constexpr uint32 B_ALL_WORKSPACES = 0xffffffff;

// Modifier keys of menu shortcuts. B_COMMAND_KEY is Alt and B_CONTROL_KEY
// is Ctrl; menus show them as "Alt+X" and "Ctrl+X".
inline constexpr uint32 B_SHIFT_KEY = 0x00000001;
inline constexpr uint32 B_COMMAND_KEY = 0x00000002;
inline constexpr uint32 B_CONTROL_KEY = 0x00000004;
inline constexpr uint32 B_OPTION_KEY = 0x00000040;

// Menus.
enum menu_layout { B_ITEMS_IN_ROW = 0, B_ITEMS_IN_COLUMN, B_ITEMS_IN_MATRIX };

// Alerts.
enum alert_type { B_EMPTY_ALERT = 0, B_INFO_ALERT, B_IDEA_ALERT, B_WARNING_ALERT, B_STOP_ALERT };
enum button_width { B_WIDTH_AS_USUAL = 0, B_WIDTH_FROM_WIDEST, B_WIDTH_FROM_LABEL };

// View flags.
inline constexpr uint32 B_WILL_DRAW = 0x02000000;
inline constexpr uint32 B_FRAME_EVENTS = 0x04000000;

// The frame a view with this resizing mode takes when its parent's size
// changes from oldWidth × oldHeight to newWidth × newHeight (Width() and
// Height() of the parent's bounds).
namespace kits {
struct FrameRect {
    float left, top, right, bottom;
};
FrameRect FollowResize(FrameRect frame, uint32 mode, float oldWidth, float oldHeight, float newWidth,
                       float newHeight);
}  // namespace kits
