#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/platform/EncodedFrame.h"
#include "app/platform/PixelBuffer.h"

namespace halvex {

// The settings of a real-time H.264 compression session.
struct CompressionProperties {
    bool realTime = true;
    bool allowFrameReordering = false;
    int expectedFrameRate = 30;
    int averageBitRate = 4000000;
    std::chrono::seconds maxKeyFrameIntervalDuration{1};
    bool baselineProfile = true;
};

// The platform's H.264 encoder for frames of one size.
class CompressionSession {
  public:
    // Called once per accepted frame on the encoder's own output thread: whether encoding succeeded,
    // and the encoded frame, absent when the encoder dropped it.
    using OutputHandler = std::function<void(bool succeeded, std::optional<EncodedFrame> frame)>;

    virtual ~CompressionSession() = default;

    // Each returns false when the session refuses.
    virtual bool setProperties(const CompressionProperties& properties) = 0;
    virtual bool prepareToEncodeFrames() = 0;
    // Hands one frame to the encoder; false when it was refused, and then `handler` is never called.
    virtual bool encodeFrame(std::shared_ptr<const PixelBuffer> image, std::chrono::nanoseconds at,
                             bool forceKeyFrame, OutputHandler handler) = 0;
    // The average bit rate from the next frame on, with a rate buffer of `rateBufferBits`, which bounds
    // what one frame (a key frame above all) holds the link up; callable from any thread while the session
    // runs.
    virtual void setAverageBitRate(int bitsPerSecond, int rateBufferBits) = 0;
    // Finishes the frame being encoded, if any, and ends the session; afterwards no handler runs.
    virtual void invalidate() = 0;
};

// Makes a compression session for frames of `width` × `height`, or nothing when none can be created.
using CompressionSessionFactory = std::function<std::unique_ptr<CompressionSession>(int width, int height)>;

// The platform's compression session.
std::unique_ptr<CompressionSession> makeCompressionSession(int width, int height);

}  // namespace halvex
