/*
 * Fits a display into the pixel limits with one scale for both sides, then rounds each down to an
 * even number, with 2 as the least.
 */
#include "app/media/CaptureDimensions.h"

#include <algorithm>

namespace halvex {

namespace {

int side(double length, double scale) {
    auto pixels = static_cast<long long>(length * scale);
    if (pixels < 3) {
        pixels = 2;
    }
    return static_cast<int>(pixels & ~1LL);
}

}  // namespace

CaptureDimensions CaptureDimensions::forDisplay(double width, double height, int longSide) {
    // 2560 × 1440 gets 1920 / 2560 = 0.75 and becomes 1920 × 1080; the 1.0 keeps smaller displays
    // from growing.
    double scale = std::min(double(std::min(longSide, longestSide)) / std::max(width, height), 1.0);
    return {side(width, scale), side(height, scale)};
}

}  // namespace halvex
