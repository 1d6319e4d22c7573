#pragma once

#include <memory>
#include <vector>

#include "app/platform/CompressionSession.h"

namespace halvex::test {

// A compression session whose frames the test completes by hand. State is shared with the test, which
// keeps it after the encoder took the session.
class FakeCompressionSession : public CompressionSession {
  public:
    struct Submitted {
        bool forceKeyFrame;
        OutputHandler handler;
    };
    struct State {
        bool refuseProperties = false;
        bool refusePreparation = false;
        bool refuseFrames = false;
        bool invalidated = false;
        std::vector<Submitted> frames;
        std::vector<int> bitRates;
    };

    explicit FakeCompressionSession(std::shared_ptr<State> state) : state_(std::move(state)) {}

    bool setProperties(const CompressionProperties& properties) override;
    bool prepareToEncodeFrames() override { return !state_->refusePreparation; }
    bool encodeFrame(std::shared_ptr<const PixelBuffer> image, std::chrono::nanoseconds at,
                     bool forceKeyFrame, OutputHandler handler) override;
    void setAverageBitRate(int bitsPerSecond, int) override { state_->bitRates.push_back(bitsPerSecond); }
    void invalidate() override { state_->invalidated = true; }

  private:
    std::shared_ptr<State> state_;
};

}  // namespace halvex::test
