#pragma once

namespace halvex {

// The size of the captured frames in pixels: each side even and at least 2, the longer at most 1920.
struct CaptureDimensions {
    static constexpr int longestSide = 1920;

    int width = 0;
    int height = 0;

    // The size for a display of `width` × `height`, scaled down (never up) so that its longer side fits
    // `longSide` and 1920.
    static CaptureDimensions forDisplay(double width, double height, int longSide = longestSide);

    bool operator==(const CaptureDimensions&) const = default;
};

}  // namespace halvex
