// Rect.h — BRect, a rectangle in a parent's coordinates (y grows downwards).
//
// Inclusive: BRect(0, 0, 410, 20) covers 411 × 21 pixels. Width() and
// Height() are right − left and bottom − top, as the platform had them.
#pragma once

#include "support/SupportDefs.h"

class BRect {
public:
    float left = 0, top = 0, right = -1, bottom = -1;

    constexpr BRect() = default;
    constexpr BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}

    constexpr float Width() const { return right - left; }
    constexpr float Height() const { return bottom - top; }
    constexpr int32 IntegerWidth() const { return int32(right - left + 0.5f); }
    constexpr int32 IntegerHeight() const { return int32(bottom - top + 0.5f); }
    constexpr bool IsValid() const { return left <= right && top <= bottom; }
    constexpr bool Contains(float x, float y) const { return x >= left && x <= right && y >= top && y <= bottom; }
    constexpr void OffsetTo(float x, float y) {
        right += x - left;
        bottom += y - top;
        left = x;
        top = y;
    }
    constexpr bool operator==(const BRect&) const = default;
};
