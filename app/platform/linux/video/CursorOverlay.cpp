#include "app/platform/linux/video/CursorOverlay.h"

#include <algorithm>
#include <cstddef>

namespace halvex {

namespace {

std::uint8_t blend(std::uint32_t source, int shift, std::uint32_t alpha, std::uint8_t destination) {
    auto channel = (source >> shift) & 0xFF;
    return static_cast<std::uint8_t>(
        std::min<std::uint32_t>(255, channel + destination * (255 - alpha) / 255));
}

}  // namespace

void drawCursor(std::uint8_t* picture, int width, int height, const std::uint32_t* argb, int cursorWidth,
                int cursorHeight, int left, int top) {
    for (int row = std::max(0, -top); row < cursorHeight && top + row < height; ++row) {
        for (int column = std::max(0, -left); column < cursorWidth && left + column < width; ++column) {
            std::uint32_t pixel = argb[std::size_t(row) * cursorWidth + column];
            std::uint32_t alpha = pixel >> 24;
            if (alpha == 0) {
                continue;
            }
            std::uint8_t* target = picture + (std::size_t(top + row) * width + left + column) * 4;
            target[0] = blend(pixel, 0, alpha, target[0]);
            target[1] = blend(pixel, 8, alpha, target[1]);
            target[2] = blend(pixel, 16, alpha, target[2]);
        }
    }
}

}  // namespace halvex
