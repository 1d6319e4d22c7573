/*
 * Plays an encoder session that checks its settings and queues frames for the test to finish.
 */
#include "fakes/FakeCompressionSession.h"

namespace halvex::test {

bool FakeCompressionSession::setProperties(const CompressionProperties& properties) {
    // Settings that are not real-time, or that allow reordering, fail even when refuseProperties
    // is false.
    return !state_->refuseProperties && properties.realTime && !properties.allowFrameReordering;
}

bool FakeCompressionSession::encodeFrame(std::shared_ptr<const PixelBuffer>, std::chrono::nanoseconds,
                                         bool forceKeyFrame, OutputHandler handler) {
    if (state_->refuseFrames) {
        return false;
    }
    state_->frames.push_back({forceKeyFrame, std::move(handler)});
    return true;
}

}  // namespace halvex::test
