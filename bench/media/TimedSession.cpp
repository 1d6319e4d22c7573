/*
 * Wraps a compression session so that each payload sent leaves a timing record of its own.
 * encodeFrame passes the frame on with a handler that runs the encoder's handler; the encoder's
 * send callback then calls sent(), which notes the time and the key flag, and the wrapper builds
 * the record once that handler returns. sent_ and sentKey_ carry this note without a lock, so the
 * send has to happen inside the handler; only the shared list is locked.
 */
#include "bench/media/TimedSession.h"

namespace halvex::bench {

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

TimedSession::TimedSession(std::unique_ptr<CompressionSession> inner, Payloads& payloads)
    : inner_(std::move(inner)), payloads_(payloads) {}

bool TimedSession::setProperties(const CompressionProperties& properties) {
    return inner_->setProperties(properties);
}

bool TimedSession::prepareToEncodeFrames() {
    return inner_->prepareToEncodeFrames();
}

void TimedSession::invalidate() {
    inner_->invalidate();
}

bool TimedSession::encodeFrame(std::shared_ptr<const PixelBuffer> image, std::chrono::nanoseconds at,
                               bool forceKeyFrame, OutputHandler handler) {
    auto handedOver = Clock::now();
    // Copied out before image is moved into the call below, since the handler may run after the
    // frame is gone.
    auto times = image->times;
    Clock::time_point taken{std::chrono::duration_cast<Clock::duration>(at)};
    return inner_->encodeFrame(std::move(image), at, forceKeyFrame,
                               [this, handler = std::move(handler), times, taken, handedOver](
                                   bool succeeded, std::optional<EncodedFrame> frame) {
                                   auto rewritten = Clock::now();
                                   // Without a frame, the encode stage takes all the time since
                                   // the hand-off and the rewrite stage is zero.
                                   auto encoded = frame ? frame->encodedAt : rewritten;
                                   // Cleared first, so that an earlier frame's send is not taken
                                   // for this one's; a handler that sends nothing then adds no
                                   // record.
                                   sent_.reset();
                                   handler(succeeded, std::move(frame));
                                   if (!sent_) {
                                       return;
                                   }
                                   Payload payload;
                                   payload.key = sentKey_;
                                   payload.latency = milliseconds(*sent_ - times.noticed);
                                   // Neighbouring stages share an end point, so the eight add up
                                   // to latency.
                                   payload.stages = {milliseconds(taken - times.noticed),
                                                     milliseconds(times.grabbed - taken),
                                                     milliseconds(times.composited - times.grabbed),
                                                     milliseconds(times.converted - times.composited),
                                                     milliseconds(handedOver - times.converted),
                                                     milliseconds(encoded - handedOver),
                                                     milliseconds(rewritten - encoded),
                                                     milliseconds(*sent_ - rewritten)};
                                   std::lock_guard guard(payloads_.lock);
                                   payloads_.list.push_back(payload);
                               });
}

void TimedSession::sent(bool key) {
    sent_ = Clock::now();
    sentKey_ = key;
}

std::shared_ptr<H264Encoder> timedEncoder(int width, int height, Payloads& payloads) {
    // The send callback is made before the session exists, so both lambdas share this slot; the
    // factory has to fill it before the first send.
    auto timed = std::make_shared<TimedSession*>(nullptr);
    return H264Encoder::make(
        width, height,
        [timed](ByteView payload) {
            (*timed)->sent(payload[0] == 1);
            return true;
        },
        [timed, &payloads](int w, int h) -> std::unique_ptr<CompressionSession> {
            auto session = std::make_unique<TimedSession>(makeCompressionSession(w, h), payloads);
            *timed = session.get();
            return session;
        });
}

}  // namespace halvex::bench
