#include <gtest/gtest.h>

#include <future>
#include <random>

#include "app/platform/CompressionSession.h"

namespace halvex {
namespace {

constexpr int width = 320;
constexpr int height = 240;

std::shared_ptr<PixelBuffer> solid(std::uint8_t luma, std::uint8_t chroma) {
    auto image = std::make_shared<PixelBuffer>();
    image->width = width;
    image->height = height;
    image->luma.assign(width * height, luma);
    image->chroma.assign(width * height / 2, chroma);
    return image;
}

// Key frames come from the interval (one a second at 30 frames per second) and from forcing only: a
// change of the whole picture, which an encoder's scene-cut detection would answer with one, is not a
// reason the stream's rules know.
TEST(LibavCompressionSession, KeyFramesOnlyAtTheIntervalAndWhenForced) {
    auto session = makeCompressionSession(width, height);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->setProperties({}));
    ASSERT_TRUE(session->prepareToEncodeFrames());
    std::vector<int> keys;
    for (int index = 0; index < 75; ++index) {
        // Every frame differs from the previous one all over: dark and light in turn.
        auto image = index % 2 ? solid(40, 100) : solid(220, 160);
        std::promise<std::optional<EncodedFrame>> result;
        ASSERT_TRUE(
            session->encodeFrame(image, std::chrono::milliseconds(33 * index), index == 0 || index == 40,
                                 [&](bool, std::optional<EncodedFrame> frame) { result.set_value(frame); }));
        auto frame = result.get_future().get();
        ASSERT_TRUE(frame && frame->data) << index;
        if (!frame->notSync.value_or(false)) {
            keys.push_back(index);
        }
    }
    session->invalidate();
    EXPECT_EQ(keys, (std::vector<int>{0, 30, 40, 70}));
}

// Noise all over, new with every frame: more than any bit rate here can carry.
std::shared_ptr<PixelBuffer> noise(std::mt19937& random) {
    auto image = solid(0, 128);
    for (auto& sample : image->luma) {
        sample = static_cast<std::uint8_t>(random());
    }
    return image;
}

// The bit rate changes between frames of a running session, as libx264's wrapper reconfigures the encoder
// when the context's rates change.
TEST(LibavCompressionSession, FollowsABitRateSetWhileItRuns) {
    auto session = makeCompressionSession(width, height);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->setProperties({}));
    ASSERT_TRUE(session->prepareToEncodeFrames());
    std::mt19937 random(3);
    // The bytes of the delta frames from 10 to 29 of each stretch, once the rate has settled.
    auto stretch = [&](int first) {
        std::size_t bytes = 0;
        for (int index = first; index < first + 30; ++index) {
            std::promise<std::optional<EncodedFrame>> result;
            EXPECT_TRUE(session->encodeFrame(
                noise(random), std::chrono::milliseconds(33 * index), false,
                [&](bool, std::optional<EncodedFrame> frame) { result.set_value(frame); }));
            auto frame = result.get_future().get();
            if (index >= first + 10 && frame && frame->data && frame->notSync.value_or(false)) {
                bytes += frame->data->size();
            }
        }
        return bytes;
    };
    auto fast = stretch(1);
    session->setAverageBitRate(500'000, 125'000);
    auto slow = stretch(31);
    session->setAverageBitRate(2'000'000, 500'000);
    auto middle = stretch(61);
    session->invalidate();
    // Twenty frames at 30 per second: two thirds of a second's budget at each rate.
    EXPECT_LT(slow, 500'000 / 8 * 2 / 3 * 3 / 2);
    EXPECT_GT(fast, 2 * slow);
    EXPECT_GT(middle, slow);
    EXPECT_LT(middle, fast);
}

}  // namespace
}  // namespace halvex
