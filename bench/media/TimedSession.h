#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/media/H264Encoder.h"
#include "app/platform/CompressionSession.h"

namespace halvex::bench {

// The stages of one payload, in the order the frame passes them.
constexpr std::array payloadStages{
    "damage notice to grab", "SHM grab",    "cursor composite", "colour conversion",
    "hand-off to encoder",   "x264 encode", "Annex B rewrite",  "payload and send"};

// One payload's figures in milliseconds, all from the frame it was encoded from.
struct Payload {
    // From the first change the frame shows being noticed to the payload's send.
    double latency = 0;
    std::array<double, payloadStages.size()> stages{};
    bool key = false;
};

// Every payload's figures, added from the encoder's thread.
struct Payloads {
    std::mutex lock;
    std::vector<Payload> list;
};

// The platform session with every frame's own times recorded, so that no payload's figures are taken
// from another frame's (a frame the busy encoder drops has none).
class TimedSession : public CompressionSession {
  public:
    TimedSession(std::unique_ptr<CompressionSession> inner, Payloads& payloads);

    bool setProperties(const CompressionProperties& properties) override;
    bool prepareToEncodeFrames() override;
    void invalidate() override;
    void setAverageBitRate(int bitsPerSecond, int rateBufferBits) override {
        inner_->setAverageBitRate(bitsPerSecond, rateBufferBits);
    }
    bool encodeFrame(std::shared_ptr<const PixelBuffer> image, std::chrono::nanoseconds at,
                     bool forceKeyFrame, OutputHandler handler) override;

    // Called by the encoder's send, on the encoder's thread, inside the output handler.
    void sent(bool key);

  private:
    std::unique_ptr<CompressionSession> inner_;
    Payloads& payloads_;
    std::optional<std::chrono::steady_clock::time_point> sent_;
    bool sentKey_ = false;
};

// Our encoder for frames of `width` × `height` through a `TimedSession`, its payloads accepted and timed.
std::shared_ptr<H264Encoder> timedEncoder(int width, int height, Payloads& payloads);

}  // namespace halvex::bench
