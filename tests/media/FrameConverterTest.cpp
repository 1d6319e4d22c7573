#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <tuple>

#include "app/platform/linux/video/FrameConverter.h"

namespace halvex {
namespace {

struct Picture {
    int width;
    int height;
    std::vector<std::uint8_t> bgrx;
    const std::uint8_t* pixel(int x, int y) const { return &bgrx[(y * width + x) * 4]; }
};

PixelBuffer nv12(int width, int height) {
    PixelBuffer image;
    image.width = width;
    image.height = height;
    image.luma.assign(static_cast<std::size_t>(width) * height, 0);
    image.chroma.assign(image.luma.size() / 2, 0);
    return image;
}

// BT.601 in video range, straight from its definition.
double luma(const std::uint8_t* p) {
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
    return {cb / 4, cr / 4};
}

// Every sample within one step of the exact value.
void expectMatchesDefinition(const Picture& picture, const PixelBuffer& image) {
    ASSERT_EQ(image.width, picture.width);
    ASSERT_EQ(image.height, picture.height);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            ASSERT_NEAR(image.luma[y * picture.width + x], luma(picture.pixel(x, y)), 1.0) << x << "," << y;
        }
    }
    for (int y = 0; y < picture.height; y += 2) {
        for (int x = 0; x < picture.width; x += 2) {
            auto [cb, cr] = chroma(picture, x, y);
            const std::uint8_t* sample = &image.chroma[(y / 2) * picture.width + x];
            // libyuv averages the four pixels before its matrix, so chroma may be off by a little more.
            ASSERT_NEAR(sample[0], cb, 1.5) << x << "," << y;
            ASSERT_NEAR(sample[1], cr, 1.5) << x << "," << y;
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

Picture random(int width, int height, unsigned seed) {
    std::mt19937 generator(seed);
    Picture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (auto& byte : picture.bgrx) {
        byte = static_cast<std::uint8_t>(generator());
    }
    return picture;
}

// The picture's rows `stride` bytes apart, the padding filled with a marker the conversion must not read.
std::vector<std::uint8_t> padded(const Picture& picture, int stride) {
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(stride) * picture.height, 0xAB);
    for (int y = 0; y < picture.height; ++y) {
        std::copy_n(picture.pixel(0, y), picture.width * 4, rows.begin() + std::ptrdiff_t(y) * stride);
    }
    return rows;
}

TEST(FrameConverter, PrimaryColoursGiveTheirVideoRangeValues) {
    struct Case {
        std::uint8_t b, g, r, y, cb, cr;
    };
    // The corners of the colour cube land on the ends of video range: 16–235 and 16–240.
    for (Case c :
         {Case{0, 0, 0, 16, 128, 128}, Case{255, 255, 255, 235, 128, 128}, Case{0, 0, 255, 81, 90, 240},
          Case{0, 255, 0, 145, 54, 34}, Case{255, 0, 0, 41, 240, 110}}) {
        auto picture = uniform(c.b, c.g, c.r);
        auto image = nv12(2, 2);
        FrameConverter(2, 2, 2, 2).convert(picture.bgrx.data(), 8, image);
        for (auto y : image.luma) {
            EXPECT_NEAR(y, c.y, 1) << int(c.b) << " " << int(c.g) << " " << int(c.r);
        }
        EXPECT_NEAR(image.chroma[0], c.cb, 1) << int(c.b) << " " << int(c.g) << " " << int(c.r);
        EXPECT_NEAR(image.chroma[1], c.cr, 1) << int(c.b) << " " << int(c.g) << " " << int(c.r);
    }
}

TEST(FrameConverter, PicturesOfEveryLayoutMatchTheDefinition) {
    // Widths that are no multiple of any vector width, heights across several bands, rows padded past
    // the picture, pictures stored bottom up, and red and blue swapped.
    struct Case {
        const char* name;
        int width, height, padding;
        bool bottomUp;
        FrameConverter::Order order;
    };
    for (auto test : {Case{"padded rows", 38, 6, 12, false, FrameConverter::Order::bgrx},
                      Case{"many bands", 70, 100, 0, false, FrameConverter::Order::bgrx},
                      Case{"bottom up", 38, 70, 8, true, FrameConverter::Order::bgrx},
                      Case{"red first", 38, 70, 4, false, FrameConverter::Order::rgbx}}) {
        SCOPED_TRACE(test.name);
        auto picture = random(test.width, test.height, 7);
        int stride = test.width * 4 + test.padding;
        auto source = picture;
        if (test.order == FrameConverter::Order::rgbx) {
            for (std::size_t i = 0; i < source.bgrx.size(); i += 4) {
                std::swap(source.bgrx[i], source.bgrx[i + 2]);
            }
        }
        if (test.bottomUp) {
            // Stored last row first; the conversion is handed the top row and a negative stride.
            auto ordered = source;
            for (int y = 0; y < test.height; ++y) {
                std::copy_n(ordered.pixel(0, y), test.width * 4,
                            source.bgrx.begin() + std::ptrdiff_t(test.height - 1 - y) * test.width * 4);
            }
        }
        auto rows = padded(source, stride);
        const std::uint8_t* top = rows.data();
        if (test.bottomUp) {
            top += std::ptrdiff_t(test.height - 1) * stride;
            stride = -stride;
        }
        auto image = nv12(test.width, test.height);
        FrameConverter(test.width, test.height, test.width, test.height, test.order)
            .convert(top, stride, image);
        expectMatchesDefinition(picture, image);
    }
}

// Each target pixel the mean of the source pixels it covers.
Picture boxed(const Picture& picture, int factor) {
    Picture small{picture.width / factor, picture.height / factor, {}};
    for (int y = 0; y < small.height; ++y) {
        for (int x = 0; x < small.width; ++x) {
            for (int channel = 0; channel < 4; ++channel) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    for (int dx = 0; dx < factor; ++dx) {
                        sum += picture.pixel(x * factor + dx, y * factor + dy)[channel];
                    }
                }
                small.bgrx.push_back(
                    static_cast<std::uint8_t>((sum + factor * factor / 2) / (factor * factor)));
            }
        }
    }
    return small;
}

TEST(FrameConverter, ScalingDownAveragesTheCoveredPixels) {
    // Halving, fused band by band, and scaling plane by plane; above 1080p the work is split between two
    // threads where there are two cores.
    struct Case {
        int width, height, factor;
        bool bottomUp;
    };
    for (auto test : {Case{76, 140, 2, false}, Case{76, 140, 2, true}, Case{3840, 2160, 2, false},
                      Case{96, 72, 3, false}, Case{96, 72, 3, true}, Case{5760, 3240, 3, false}}) {
        SCOPED_TRACE(std::to_string(test.width) + "x" + std::to_string(test.height) +
                     (test.bottomUp ? " up" : ""));
        auto picture = random(test.width, test.height, 11);
        // Smooth enough that one step of rounding in the filter stays one step after conversion.
        for (std::size_t i = 0; i < picture.bgrx.size(); ++i) {
            picture.bgrx[i] =
                static_cast<std::uint8_t>(picture.bgrx[i] / 4 + (i / 4 % test.width) * 128 / test.width);
        }
        auto stored = picture;
        const std::uint8_t* top = stored.bgrx.data();
        int stride = test.width * 4;
        if (test.bottomUp) {
            for (int y = 0; y < test.height; ++y) {
                std::copy_n(picture.pixel(0, y), stride,
                            stored.bgrx.begin() + std::ptrdiff_t(test.height - 1 - y) * stride);
            }
            top += std::ptrdiff_t(test.height - 1) * stride;
            stride = -stride;
        }
        int width = test.width / test.factor;
        int height = test.height / test.factor;
        auto image = nv12(width, height);
        FrameConverter(test.width, test.height, width, height).convert(top, stride, image);
        auto expected = boxed(picture, test.factor);
        double worst = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                worst = std::max(worst, std::abs(image.luma[y * width + x] - luma(expected.pixel(x, y))));
            }
        }
        EXPECT_LE(worst, 2.0);
        double chromaWorst = 0;
        for (int y = 0; y < height; y += 2) {
            for (int x = 0; x < width; x += 2) {
                auto [cb, cr] = chroma(expected, x, y);
                const std::uint8_t* sample = &image.chroma[(y / 2) * width + x];
                chromaWorst = std::max({chromaWorst, std::abs(sample[0] - cb), std::abs(sample[1] - cr)});
            }
        }
        // Chroma is rounded once more, where it is subsampled before scaling.
        EXPECT_LE(chromaWorst, 2.5);
    }
}

// A picture converted band by band, as the X stream does while the rest of it still arrives, comes out as
// the picture converted at once: at its own size, halved (split between two threads above 1080p), and
// scaled plane by plane, which takes the whole picture as its one band.
TEST(FrameConverter, BandByBandGivesThePictureConvertedAtOnce) {
    struct Case {
        int width, height, targetWidth, targetHeight, rows;
    };
    for (auto test :
         {Case{70, 100, 70, 100, 2}, Case{70, 100, 70, 100, 14}, Case{76, 140, 38, 70, 4},
          Case{76, 140, 38, 70, 36}, Case{3840, 2160, 1920, 1080, 272}, Case{96, 72, 32, 24, 72}}) {
        SCOPED_TRACE(std::to_string(test.width) + "x" + std::to_string(test.height) + " in bands of " +
                     std::to_string(test.rows));
        auto picture = random(test.width, test.height, 5);
        const int stride = test.width * 4;
        FrameConverter converter(test.width, test.height, test.targetWidth, test.targetHeight);
        ASSERT_EQ(test.rows % converter.bandRows(), 0);
        auto whole = nv12(test.targetWidth, test.targetHeight);
        converter.convert(picture.bgrx.data(), stride, whole);
        auto banded = nv12(test.targetWidth, test.targetHeight);
        for (int top = 0; top < test.height; top += test.rows) {
            converter.convertRows(picture.bgrx.data(), stride, top, std::min(top + test.rows, test.height),
                                  banded);
        }
        EXPECT_EQ(banded.luma, whole.luma);
        EXPECT_EQ(banded.chroma, whole.chroma);
    }
}

}  // namespace
}  // namespace halvex
