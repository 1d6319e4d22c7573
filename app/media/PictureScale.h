#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace halvex {

// Decides from the video's bit rate how long the captured picture's longer side may be: below about
// 1 Mbit/s the encoder cannot make a full-size frame as small as asked and the picture smears, so a
// smaller one is sent instead, one step below 0.9 Mbit/s and two below 0.5. Each step takes the picture
// to the next of 1280 and 960 pixels below what it was, and never below 960. A change down takes the
// rate's mean over 2 s and a change up its mean over 5 s, well above the step's threshold, so that a
// probe's peak or a passing dip does not make it flap; a change goes as many steps as that mean asks for.
class PictureScale {
  public:
    using Clock = std::chrono::steady_clock;

    // Takes the bit rate at `at`; readings come in time order. Returns whether the cap changed.
    bool update(Clock::time_point at, std::int64_t bitRate);
    // The picture's longer side in pixels for a full picture whose longer side is `full`.
    int longSide(int full) const;

  private:
    // The mean of the readings over the last `hold`, NaN until they span it.
    double mean(Clock::time_point at, Clock::duration hold) const;

    // Index into the steps: 0 is the full picture.
    int step_ = 0;
    // The readings since the last step, over the longest hold.
    std::deque<std::pair<Clock::time_point, std::int64_t>> readings_;
};

}  // namespace halvex
