/*
 * Checks convertBgrxToNv12 against a floating-point reference computed from the BT.601
 * coefficients. Small uniform pictures pin known colours to their published values, and a random
 * picture with padded rows is compared sample by sample with the reference. The output buffer is
 * sized by nv12() before each conversion, and a difference of one step is tolerated so that
 * integer rounding may differ from the exact result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "app/platform/linux/video/Nv12Conversion.h"

namespace halvex {
namespace {

struct Picture {
    int width;
    int height;
    std::vector<std::uint8_t> bgrx;
    // Rows are packed without padding here, unlike the source rows the converter may be given
    // through its stride.
    const std::uint8_t* pixel(int x, int y) const { return &bgrx[(y * width + x) * 4]; }
};

PixelBuffer nv12(int width, int height) {
    PixelBuffer image;
    image.width = width;
    image.height = height;
    image.luma.assign(static_cast<std::size_t>(width) * height, 0);
    // One Cb and Cr pair per 2x2 block is half a byte per pixel: a 2x2 picture has 4 luma and 2
    // chroma bytes. Width and height must be even for this to hold.
    image.chroma.assign(image.luma.size() / 2, 0);
    return image;
}

// BT.601 in video range, straight from its definition.
double luma(const std::uint8_t* p) {
    // Bytes run blue, green, red, so p[2] is red. White gives 16 + 219 = 235, black 16.
    return 16 + (65.481 * p[2] + 128.553 * p[1] + 24.966 * p[0]) / 255;
}
std::pair<double, double> chroma(const Picture& picture, int x, int y) {
    double cb = 0, cr = 0;
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
            const std::uint8_t* p = picture.pixel(x + dx, y + dy);
            cb += 128 + (-37.797 * p[2] - 74.203 * p[1] + 112.0 * p[0]) / 255;
            cr += 128 + (112.0 * p[2] - 93.786 * p[1] - 18.214 * p[0]) / 255;
        }
    }
    // The mean over the block's four pixels; x and y must be even and name its top left one.
    return {cb / 4, cr / 4};
}

// Every sample within one step of the exact value.
void expectMatchesDefinition(const Picture& picture, const PixelBuffer& image) {
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            ASSERT_NEAR(image.luma[y * picture.width + x], luma(picture.pixel(x, y)), 1.0) << x << "," << y;
        }
    }
    for (int y = 0; y < picture.height; y += 2) {
        for (int x = 0; x < picture.width; x += 2) {
            auto [cb, cr] = chroma(picture, x, y);
            // Chroma rows are as many bytes wide as luma rows, and an even x is already the pair's
            // byte offset: at width 38, x = 4 and y = 2 give bytes 42 and 43.
            const std::uint8_t* sample = &image.chroma[(y / 2) * picture.width + x];
            ASSERT_NEAR(sample[0], cb, 1.0) << x << "," << y;
            ASSERT_NEAR(sample[1], cr, 1.0) << x << "," << y;
        }
    }
}

Picture uniform(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    Picture picture{2, 2, {}};
    for (int i = 0; i < 4; ++i) {
        picture.bgrx.insert(picture.bgrx.end(), {blue, green, red, 0xFF});
    }
    return picture;
}

TEST(Nv12Conversion, PrimaryColoursGiveTheirVideoRangeValues) {
    struct Case {
        std::uint8_t b, g, r, y, cb, cr;
    };
    // The corners of the colour cube land on the ends of video range: 16–235 and 16–240.
    for (Case c :
         {Case{0, 0, 0, 16, 128, 128}, Case{255, 255, 255, 235, 128, 128}, Case{0, 0, 255, 81, 90, 240},
          Case{0, 255, 0, 145, 54, 34}, Case{255, 0, 0, 41, 240, 110}}) {
        auto picture = uniform(c.b, c.g, c.r);
        auto image = nv12(2, 2);
        // A stride of 8 is two pixels of four bytes, with no padding.
        convertBgrxToNv12(picture.bgrx.data(), 8, image);
        for (auto y : image.luma) {
            EXPECT_NEAR(y, c.y, 1) << int(c.b) << " " << int(c.g) << " " << int(c.r);
        }
        EXPECT_NEAR(image.chroma[0], c.cb, 1) << int(c.b) << " " << int(c.g) << " " << int(c.r);
        EXPECT_NEAR(image.chroma[1], c.cr, 1) << int(c.b) << " " << int(c.g) << " " << int(c.r);
    }
}

TEST(Nv12Conversion, RandomPictureWithPaddedRowsMatchesTheDefinition) {
    // A width that is no multiple of any vector width, and source rows padded past the picture.
    constexpr int width = 38;
    constexpr int height = 6;
    // 38 * 4 + 12 = 164 bytes, so a converter that assumed packed rows would drift 12 bytes
    // further with each row.
    constexpr int stride = width * 4 + 12;
    std::mt19937 generator(7);
    Picture picture{width, height, std::vector<std::uint8_t>(width * height * 4)};
    std::vector<std::uint8_t> padded(stride * height, 0xAB);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * 4; ++x) {
            // The fourth byte of each pixel is random too, while the reference ignores it, so the
            // result must not depend on it.
            picture.bgrx[y * width * 4 + x] = padded[y * stride + x] = static_cast<std::uint8_t>(generator());
        }
    }
    auto whole = nv12(width, height);
    convertBgrxToNv12(padded.data(), stride, whole);
    expectMatchesDefinition(picture, whole);
}

}  // namespace
}  // namespace halvex
