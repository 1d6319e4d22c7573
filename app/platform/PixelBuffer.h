#pragma once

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
};

}  // namespace halvex
