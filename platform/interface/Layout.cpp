#include "interface/InterfaceDefs.h"

namespace kits {

namespace {

// One pair of edges along one axis: an edge whose rule names the far side
// (`farEdge`: the right or the bottom edge) moves with it; the others keep
// their place.
void Follow(float& low, float& high, uint32 lowRule, uint32 highRule, uint32 farEdge, float oldSize,
            float newSize) {
    const float delta = newSize - oldSize;
    auto move = [&](float edge, uint32 rule) {
        if (rule == farEdge) return edge + delta;
        return edge;
    };
    // A centred view keeps its size and moves with the centre.
    if (lowRule == kFollowCentre && highRule == kFollowCentre && oldSize > 0) {
        const float centre = (low + high) / 2 * (newSize / oldSize);
        const float half = (high - low) / 2;
        low = centre - half;
        high = centre + half;
        return;
    }
    const float newLow = move(low, lowRule);
    high = move(high, highRule);
    low = newLow;
}

}  // namespace

FrameRect FollowResize(FrameRect f, uint32 mode, float oldWidth, float oldHeight, float newWidth,
                       float newHeight) {
    const uint32 top = (mode >> 12) & 0xf, left = (mode >> 8) & 0xf;
    const uint32 bottom = (mode >> 4) & 0xf, right = mode & 0xf;
    Follow(f.left, f.right, left, right, kFollowRightEdge, oldWidth, newWidth);
    Follow(f.top, f.bottom, top, bottom, kFollowBottomEdge, oldHeight, newHeight);
    return f;
}

}  // namespace kits
