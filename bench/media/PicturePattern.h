#pragma once

#include <cstdint>
#include <iterator>
#include <string>

namespace halvex::bench {

// The moving picture's parts, the same for every client that draws it.

// Pixel (x, row) of the panned background, as blue, green, red: soft gradients with some detail, as a
// photograph or a video frame has.
inline void patternPixel(int x, int row, int height, std::uint8_t* bgr) {
    bgr[0] = static_cast<std::uint8_t>(128 + 100 * ((x * 7 + row * 3) % 509) / 509 - 50);
    bgr[1] = static_cast<std::uint8_t>(row * 200 / height + ((x ^ row) & 15));
    bgr[2] = static_cast<std::uint8_t>(((x / 90 + row / 90) % 2) ? 170 + (x & 31) : 60 + (row & 31));
}

// Line `index` of the scrolling text, always the same for the same index.
inline std::string textLine(int index) {
    static const char* const words[] = {"remote", "session", "frame",   "latency", "screen",
                                        "viewer", "pixel",   "encoder", "relay",   "tablet",
                                        "window", "scroll",  "desktop", "picture"};
    std::string text = std::to_string(index) + ":";
    unsigned seed = static_cast<unsigned>(index) * 2654435761u;
    while (text.size() < 150) {
        seed = seed * 1103515245u + 12345u;
        text += ' ';
        text += words[(seed >> 16) % std::size(words)];
    }
    return text;
}

// Text lines are this many pixels apart and scroll up this many pixels a frame, from this left edge;
// the background pans this many pixels a frame.
constexpr int lineHeight = 16;
constexpr int scrollStep = 2;
constexpr int textLeft = 24;
constexpr int panStep = 6;

// A bar that moves across near the right edge, changing its colour a little each frame.
constexpr int barTop = 60;
constexpr int barWidth = 40;
inline int barLeft(int number, int width) {
    return width - 300 + number * 5 % 260;
}
inline std::uint32_t barColour(int number) {
    return 0xE04020 + static_cast<std::uint32_t>(number % 64);
}

}  // namespace halvex::bench
