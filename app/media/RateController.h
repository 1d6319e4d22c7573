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
// stream's 4 Mbit/s. System audio comes out of the same share while the path carries it beside a floor of
// video; below that it is not carried at all.
class RateController {
  public:
    static constexpr std::int64_t maximumBitRate = 4'000'000;
    static constexpr std::int64_t minimumBitRate = 150'000;
    static constexpr std::int64_t initialBitRate = maximumBitRate;

    // Takes one reading; readings come in time order.
    void update(const LinkSample& sample);
    // Whether what was sent before has left this host, and the path is not being left to drain.
    bool mayTake(const LinkSample& sample) const;
    // Whether a new frame may be taken now; frames refused through a window show a path that does not keep
    // up with the bit rate, as a standing queue does.
    bool acceptFrame(const LinkSample& sample);
    // Counts the bytes of one sent video frame against the bit rate: an encoder that cannot make frames as
    // small as the bit rate asks (a detailed picture at a low rate) gets fewer frames instead.
    void sentFrame(std::uint64_t bytes);

    // The bits per second of the system audio there is to send.
    void setAudioRate(std::int64_t bitsPerSecond);
    // Whether the audio goes too: always until the path has shown a limit, then while its share leaves the
    // video its floor.
    bool carriesAudio() const;

    std::int64_t bitRate() const { return bitRate_; }
    // The bit rate once any drain is over: what the path is believed to carry for the video.
    std::int64_t settledBitRate() const { return bitRateAt(share); }
    // The encoder's rate buffer in bits, which bounds one frame: a quarter second of the bit rate until the
    // path is known, so that a still screen's first picture, often its only one, is sharp; a tenth once it
    // is, so that a key frame delays the frames after it little.
    std::int64_t rateBuffer() const;
    // What the path is believed to take, in bits per second.
    std::int64_t estimate() const { return estimate_; }

  private:
    using Clock = std::chrono::steady_clock;

    // The path took `taken` bits per second while a queue stood: the estimate falls to it, never rises.
    void congested(const LinkSample& sample, double taken);
    // A window's end while a queue stands (or the round trip rose): the estimate may fall.
    void whileStanding(const LinkSample& sample);
    // A window's end with nothing standing: a drain may end, and a video that used `offered` bits per
    // second over the window's `seconds` probes the path.
    void whileClear(const LinkSample& sample, double offered, double seconds);
    void learn(const LinkSample& sample);
    void refill(const LinkSample& sample);
    void settle();
    // The bit rate for `percent` of the estimate, beside the audio it carries.
    std::int64_t bitRateAt(std::int64_t percent) const;
    // One frame's share of the bit rate in use.
    std::uint64_t frameBytes() const;

    // A session starts at the stream's rate: its first picture, which a still screen keeps, is sharp.
    std::int64_t estimate_ = initialBitRate * 100 / share;
    std::int64_t bitRate_ = initialBitRate;
    std::optional<LinkSample> windowStart_;
    std::uint64_t windowLeastQueued_ = 0;
    int windowRefusals_ = 0;
    // The reading at which the queue began to stand, while it does.
    std::optional<LinkSample> standingSince_;
    // The first reading, and the path's own buffer as the first congestion showed it: what was sent beyond
    // what the path took since the video began.
    std::optional<LinkSample> first_;
    std::optional<LinkSample> busySince_;
    std::uint64_t pathBuffer_ = 0;
    // Whether the path has shown what it takes, by a congestion or by a first second without a queue.
    bool known_ = false;
    // No frame is taken until then, so that what the path holds drains at its whole rate.
    Clock::time_point pausedUntil_{};
    // Bytes of video the bit rate allows now; sent frames take from it.
    double budget_ = 0;
    std::optional<Clock::time_point> budgetAt_;
    // The readings at the ends of the windows of the last moments.
    std::deque<LinkSample> history_;
    std::optional<std::chrono::microseconds> leastRoundTrip_;
    Clock::time_point holdUntil_{};
    // What the path delivered at its last congestion; probing above it starts slowly and speeds up.
    std::optional<std::int64_t> ceiling_;
    std::optional<Clock::time_point> drainUntil_;
    bool draining_ = false;

    std::int64_t audioRate_ = 0;

    static constexpr std::int64_t share = 85;
    static constexpr std::int64_t videoFloor = 1'000'000;
};

}  // namespace halvex
