#include "app/media/RateController.h"

#include <algorithm>

namespace halvex {

namespace {

using namespace std::chrono_literals;

// Readings are judged over windows of this length, and a path's rate over at least this time of standing.
constexpr auto window = 100ms;
constexpr auto saturatedSpan = 300ms;
constexpr auto historySpan = 600ms;
// A queue that stays through a window, of half a frame at the bit rate in use or more, is one the path
// does not drain; a frame at a time leaves this host (`mayTake`), so a queue never grows much beyond that.
constexpr std::uint64_t standingFloor = 2 * 1024;
constexpr std::uint64_t frameFloor = 4 * 1024;
constexpr int framesPerSecond = 30;
// A round trip this much above the least seen is a queue in the network.
constexpr auto roundTripRise = 80ms;
// After a congestion the estimate holds this long before it probes again, and the bit rate stays at the
// drain share this long after this host's queue is empty, for what the path itself holds.
constexpr auto hold = 3s;
constexpr auto drainAfter = 1s;
constexpr std::int64_t drainShare = 30;
// The probe's growth per second of budget used: slow up to a quarter above the last ceiling, where
// overshooting fills buffers ahead of this host that only show once full, fast beyond it.
constexpr double probeNearCeiling = 0.03;
constexpr double nearCeiling = 1.25;
constexpr double probeFast = 0.3;
// Below this share of its budget the video does not test the path.
constexpr double usedShare = 0.6;
// The rate buffer's share of a second, before and once the path is known.
constexpr std::int64_t startBufferPerSecond = 4;
constexpr std::int64_t bufferPerSecond = 10;
// A path that carried the first second of video without a queue is known well enough.
constexpr auto learnSpan = 1s;
// The video has begun once this much went out; the handshake before it is a few kilobytes.
constexpr std::uint64_t videoBegun = 16 * 1024;
// The most of a path's own buffer believed, and the longest the video pauses to let it drain.
constexpr std::uint64_t largestPathBuffer = 256 * 1024;
constexpr auto longestPause = 1s;
constexpr std::int64_t budgetPerSecond = 4;

}  // namespace

void RateController::update(const LinkSample& sample) {
    if (sample.roundTrip.count() > 0 && (!leastRoundTrip_ || sample.roundTrip < *leastRoundTrip_)) {
        leastRoundTrip_ = sample.roundTrip;
    }
    learn(sample);
    refill(sample);
    if (!windowStart_) {
        windowStart_ = sample;
        windowLeastQueued_ = sample.queued();
        history_.push_back(sample);
        return;
    }
    windowLeastQueued_ = std::min(windowLeastQueued_, sample.queued());
    auto elapsed = sample.at - windowStart_->at;
    if (elapsed < window) {
        return;
    }
    double seconds = std::chrono::duration<double>(elapsed).count();
    double offered =
        double((sample.written + sample.loopback) - (windowStart_->written + windowStart_->loopback)) * 8 /
        seconds;
    auto standing = std::max(standingFloor, frameBytes() / 2);
    bool queueStands = double(windowLeastQueued_) > standing || windowRefusals_ > 0;
    bool roundTripRose = leastRoundTrip_ && sample.roundTrip - *leastRoundTrip_ > roundTripRise;
    if (queueStands || roundTripRose) {
        whileStanding(sample);
    } else {
        whileClear(sample, offered, seconds);
    }
    windowStart_ = sample;
    windowLeastQueued_ = sample.queued();
    windowRefusals_ = 0;
    history_.push_back(sample);
    while (sample.at - history_.front().at > historySpan) {
        history_.pop_front();
    }
}

void RateController::whileStanding(const LinkSample& sample) {
    if (!standingSince_) {
        standingSince_ = *windowStart_;
    }
    // While the queue stands the path is busy, so what it delivered since is what it takes; measured
    // over long enough to smooth the bursts a receiver's window opens in. A key frame also stands for a
    // while, but the path then delivers at least what is believed of it.
    auto span = sample.at - standingSince_->at;
    // Over a while at least: a relay that forwards a message at a time is acknowledged in bursts.
    const auto& from = history_.front().at < standingSince_->at ? history_.front() : *standingSince_;
    double taken = double(sample.delivered - from.delivered) * 8 /
                   std::chrono::duration<double>(sample.at - from.at).count();
    if (span >= saturatedSpan && taken < double(estimate_)) {
        congested(sample, taken);
        standingSince_ = sample;
    } else if (draining_) {
        drainUntil_.reset();
    }
}

void RateController::whileClear(const LinkSample& sample, double offered, double seconds) {
    standingSince_.reset();
    if (draining_ && !drainUntil_) {
        drainUntil_ = sample.at + drainAfter;
    }
    if (draining_ && sample.at >= *drainUntil_) {
        draining_ = false;
        drainUntil_.reset();
    }
    if (!draining_ && sample.at >= holdUntil_ && offered >= usedShare * double(bitRate_)) {
        bool near = ceiling_ && double(estimate_) < nearCeiling * double(*ceiling_);
        double growth = near ? probeNearCeiling : probeFast;
        estimate_ = std::min<std::int64_t>(std::int64_t(double(estimate_) * (1 + growth * seconds)),
                                           (maximumBitRate + audioRate_) * 100 / share);
    }
    settle();
}

void RateController::congested(const LinkSample& sample, double taken) {
    estimate_ = std::clamp<std::int64_t>(std::int64_t(taken), minimumBitRate * 100 / share, estimate_);
    if (!ceiling_ && busySince_) {
        // Until now the path took all that was sent beyond what it carried: that is its buffer.
        double carried =
            double(estimate_) / 8 * std::chrono::duration<double>(sample.at - busySince_->at).count();
        double held = double(sample.delivered - busySince_->delivered) - carried;
        pathBuffer_ = std::uint64_t(std::clamp(held, 0.0, double(largestPathBuffer)));
    }
    ceiling_ = estimate_;
    holdUntil_ = sample.at + hold;
    draining_ = true;
    drainUntil_.reset();
    known_ = true;
    // Frames taken now would wait behind what the path holds; without them it drains at its whole rate.
    auto pause = std::chrono::duration<double>(double(pathBuffer_ + sample.queued()) * 8 / double(estimate_));
    pausedUntil_ = sample.at + std::min<Clock::duration>(std::chrono::duration_cast<Clock::duration>(pause),
                                                         longestPause);
    settle();
}

void RateController::learn(const LinkSample& sample) {
    if (!first_) {
        first_ = sample;
    }
    if (!busySince_ && sample.written - first_->written >= videoBegun) {
        busySince_ = sample;
    }
    if (!known_ && busySince_ && !standingSince_ && sample.at - busySince_->at >= learnSpan) {
        known_ = true;
    }
}

void RateController::refill(const LinkSample& sample) {
    if (budgetAt_) {
        budget_ += double(bitRate_) / 8 * std::chrono::duration<double>(sample.at - *budgetAt_).count();
    }
    budgetAt_ = sample.at;
    // What the bit rate lets accumulate is a quarter second's worth: a key frame and an encoder's jitter fit
    // in it, a still screen does not bank more.
    budget_ = std::min(budget_, double(bitRate_) / 8 / budgetPerSecond + double(frameBytes()));
}

void RateController::sentFrame(std::uint64_t bytes) {
    budget_ -= double(bytes);
}

std::int64_t RateController::rateBuffer() const {
    return bitRate_ / (known_ ? bufferPerSecond : startBufferPerSecond);
}

void RateController::setAudioRate(std::int64_t bitsPerSecond) {
    audioRate_ = bitsPerSecond;
    settle();
}

bool RateController::carriesAudio() const {
    return !ceiling_ || estimate_ * share / 100 >= audioRate_ + videoFloor;
}

void RateController::settle() {
    bitRate_ = bitRateAt(draining_ ? drainShare : share);
}

std::int64_t RateController::bitRateAt(std::int64_t percent) const {
    auto bitRate = estimate_ * percent / 100 - (carriesAudio() ? audioRate_ : 0);
    return std::clamp(bitRate, minimumBitRate, maximumBitRate);
}

std::uint64_t RateController::frameBytes() const {
    return std::max<std::uint64_t>(frameFloor, std::uint64_t(bitRate_ / 8 / framesPerSecond));
}

bool RateController::mayTake(const LinkSample& sample) const {
    // One frame's worth at the bit rate in use may still be leaving.
    return sample.queued() <= frameBytes() && sample.at >= pausedUntil_;
}

bool RateController::acceptFrame(const LinkSample& sample) {
    bool accepted = mayTake(sample);
    // A pause is this host's own doing, not a sign of the path.
    windowRefusals_ += accepted || sample.at < pausedUntil_ ? 0 : 1;
    // Frames beyond the bit rate are skipped, not queued; that says nothing of the path either.
    return accepted && budget_ >= 0;
}

}  // namespace halvex
