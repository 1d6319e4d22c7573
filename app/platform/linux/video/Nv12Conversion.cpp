#include "app/platform/linux/video/Nv12Conversion.h"

namespace halvex {

namespace {

// Fixed-point BT.601 video range, 8 fraction bits.
constexpr int lumaOffset = (16 << 8) + 128;

// Plain loops over packed rows, written so that the compiler vectorizes them.
[[gnu::optimize("O3")]] void lumaRow(const std::uint8_t* source, std::uint8_t* luma, int width) {
    for (int x = 0; x < width; ++x) {
        int blue = source[4 * x];
        int green = source[4 * x + 1];
        int red = source[4 * x + 2];
        luma[x] = static_cast<std::uint8_t>((66 * red + 129 * green + 25 * blue + lumaOffset) >> 8);
    }
}

// The chroma of a row pair: sums of four pixels, so 10 fraction bits.
[[gnu::optimize("O3")]] void chromaRow(const std::uint8_t* top, const std::uint8_t* bottom,
                                       std::uint8_t* chroma, int width) {
    constexpr int offset = (128 << 10) + 512;
    for (int x = 0; x < width / 2; ++x) {
        const std::uint8_t* a = top + 8 * x;
        const std::uint8_t* b = bottom + 8 * x;
        int blue = a[0] + a[4] + b[0] + b[4];
        int green = a[1] + a[5] + b[1] + b[5];
        int red = a[2] + a[6] + b[2] + b[6];
        chroma[2 * x] = static_cast<std::uint8_t>((-38 * red - 74 * green + 112 * blue + offset) >> 10);
        chroma[2 * x + 1] = static_cast<std::uint8_t>((112 * red - 94 * green - 18 * blue + offset) >> 10);
    }
}

}  // namespace

void convertBgrxToNv12(const std::uint8_t* source, int sourceStride, PixelBuffer& target) {
    const int width = target.width;
    for (int row = 0; row + 1 < target.height; row += 2) {
        const std::uint8_t* top = source + static_cast<std::ptrdiff_t>(row) * sourceStride;
        const std::uint8_t* bottom = top + sourceStride;
        std::uint8_t* luma = target.luma.data() + static_cast<std::ptrdiff_t>(row) * width;
        lumaRow(top, luma, width);
        lumaRow(bottom, luma + width, width);
        chromaRow(top, bottom, target.chroma.data() + static_cast<std::ptrdiff_t>(row / 2) * width, width);
    }
}

}  // namespace halvex
