#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "app/session/LinkSample.h"

namespace halvex {

// Follows what the path to the tablet takes with the encoder's bit rate, from the relay socket's readings
// alone. A queue that stands in this host (or a round trip that grows) means the path takes less than is
// sent: the estimate falls to what it delivered, and the bit rate goes below it until what was queued has
// drained, also beyond this host. While nothing stands and the video uses its budget, the estimate rises
// gently, as congestion controllers probe. The bit rate is a share of the estimate, never above the
// stream's 4 Mbit/s.
class RateController {
  public:
    static constexpr std::int64_t maximumBitRate = 4'000'000;
    static constexpr std::int64_t minimumBitRate = 150'000;
    static constexpr std::int64_t initialBitRate = maximumBitRate;

    // Takes one reading; readings come in time order.
    void update(const LinkSample& sample);
    // Whether a new frame may be taken: what was sent before has left this host.
    bool mayTake(const LinkSample& sample) const;

    std::int64_t bitRate() const { return bitRate_; }
    // What the path is believed to take, in bits per second.
    std::int64_t estimate() const { return estimate_; }

  private:
    using Clock = std::chrono::steady_clock;

    // The path took `taken` bits per second while a queue stood: the estimate falls to it, never rises.
    void congested(const LinkSample& sample, double taken);
    void settle();
    // One frame's share of the bit rate in use.
    std::uint64_t frameBytes() const;

    // A session starts at the stream's rate: its first picture, which a still screen keeps, is sharp.
    std::int64_t estimate_ = initialBitRate * 100 / share;
    std::int64_t bitRate_ = initialBitRate;
    std::optional<LinkSample> windowStart_;
    std::uint64_t windowLeastQueued_ = 0;
    // The reading at which the queue began to stand, while it does.
    std::optional<LinkSample> standingSince_;
    // The readings at the ends of the windows of the last second.
    std::deque<LinkSample> history_;
    std::optional<std::chrono::microseconds> leastRoundTrip_;
    Clock::time_point holdUntil_{};
    // What the path delivered at its last congestion; probing above it starts slowly and speeds up.
    std::optional<std::int64_t> ceiling_;
    std::optional<Clock::time_point> drainUntil_;
    bool draining_ = false;

    static constexpr std::int64_t share = 85;
};

}  // namespace halvex
