#pragma once

#include <cstdint>

namespace halvex {

// Draws a premultiplied ARGB cursor image whose top left corner is at (left, top) over a packed 32-bit
// BGRX picture, clipped to the picture.
void drawCursor(std::uint8_t* picture, int width, int height, const std::uint32_t* argb, int cursorWidth,
                int cursorHeight, int left, int top);

}  // namespace halvex
