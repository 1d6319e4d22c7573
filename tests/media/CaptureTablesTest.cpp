#include <gtest/gtest.h>

#include <cstring>

#include "app/media/Capture.h"

namespace halvex {
namespace {

TEST(CaptureDimensions, ScalesDownToFitTheLongerSideAndRoundsToEven) {
    struct Case {
        double width, height;
        CaptureDimensions expected;
    };
    for (auto [width, height, expected] : std::vector<Case>{{3840, 2160, {1920, 1080}},
                                                            {2560, 1440, {1920, 1080}},
                                                            {3440, 1440, {1920, 802}},
                                                            {1800, 1169, {1800, 1168}},
                                                            {1080, 1920, {1080, 1920}},
                                                            {1, 1, {2, 2}},
                                                            {3, 3, {2, 2}}}) {
        EXPECT_EQ(CaptureDimensions::forDisplay(width, height), expected) << width << "x" << height;
    }
}

Bytes floats(std::size_t count, float first) {
    Bytes bytes(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        float value = first + static_cast<float>(i);
        std::memcpy(&bytes[i * 4], &value, 4);
    }
    return bytes;
}

AudioStreamDescription stereoFloat() {
    return {audioFormatLinearPCM, audioFormatFlagIsFloat, 32, 48000, 2};
}

TEST(AudioPayload, PlanarAndInterleavedGiveTheSameInterleavedBytes) {
    Bytes left = floats(1024, 0.0f);
    Bytes right = floats(1024, 5000.0f);
    auto planar = Capture::audioPayload({stereoFloat(), 1024, {left, right}});
    ASSERT_TRUE(planar);
    ASSERT_EQ(planar->size(), 8192u);
    for (std::size_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(std::memcmp(&(*planar)[8 * i], &left[4 * i], 4), 0) << i;
        ASSERT_EQ(std::memcmp(&(*planar)[8 * i + 4], &right[4 * i], 4), 0) << i;
    }
    auto interleaved = Capture::audioPayload({stereoFloat(), 1024, {*planar}});
    EXPECT_EQ(interleaved, planar);
}

TEST(AudioPayload, RejectsBuffersOutsideTheCapturedFormat) {
    auto with = [](auto change) {
        AudioStreamDescription format = stereoFloat();
        change(format);
        return format;
    };
    struct Case {
        const char* name;
        std::optional<AudioStreamDescription> format;
        std::size_t frames;
        std::vector<Bytes> buffers;
        std::size_t expected;
    };
    std::vector<Case> cases{
        {"4096 frames", stereoFloat(), 4096, {floats(8192, 0)}, 32768},
        {"longer buffer than frames", stereoFloat(), 2, {floats(8, 0)}, 16},
        {"4097 frames", stereoFloat(), 4097, {floats(8194, 0)}, 0},
        {"0 frames", stereoFloat(), 0, {floats(2, 0)}, 0},
        {"44100 Hz", with([](auto& f) { f.sampleRate = 44100; }), 16, {floats(32, 0)}, 0},
        {"48000.5 Hz", with([](auto& f) { f.sampleRate = 48000.5; }), 16, {floats(32, 0)}, 0},
        {"mono", with([](auto& f) { f.channelsPerFrame = 1; }), 16, {floats(32, 0)}, 0},
        {"16-bit integer",
         with([](auto& f) { f.bitsPerChannel = 16, f.formatFlags = 0; }),
         16,
         {floats(32, 0)},
         0},
        {"64-bit float", with([](auto& f) { f.bitsPerChannel = 64; }), 16, {floats(64, 0)}, 0},
        {"not linear PCM", with([](auto& f) { f.formatID = 0x61616320; }), 16, {floats(32, 0)}, 0},
        {"no format", std::nullopt, 16, {floats(32, 0)}, 0},
        {"short interleaved", stereoFloat(), 16, {floats(31, 0)}, 0},
        {"short second channel", stereoFloat(), 16, {floats(16, 0), floats(15, 0)}, 0},
        {"three buffers", stereoFloat(), 16, {floats(16, 0), floats(16, 0), floats(16, 0)}, 0},
        {"no buffers", stereoFloat(), 16, {}, 0},
    };
    for (const auto& c : cases) {
        auto payload = Capture::audioPayload({c.format, c.frames, c.buffers});
        EXPECT_EQ(payload ? payload->size() : 0, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace halvex
