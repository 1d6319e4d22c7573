#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace halvex {

// One captured frame, bi-planar 4:2:0 in video range (NV12): a luma plane of width × height bytes and
// an interleaved Cb/Cr plane of width × height / 2 bytes; rows are packed. Width and height are even.
struct PixelBuffer {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> luma;
    std::vector<std::uint8_t> chroma;

    // When each step of taking the frame ended, for measuring the capture path.
    struct Times {
        // The first change seen since the previous frame (a damage or cursor notice, a pointer move).
        std::chrono::steady_clock::time_point noticed;
        std::chrono::steady_clock::time_point grabbed;
        std::chrono::steady_clock::time_point composited;
        std::chrono::steady_clock::time_point converted;
    };
    Times times{};
};

}  // namespace halvex
