#include <gtest/gtest.h>

#include <future>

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

}  // namespace
}  // namespace halvex
