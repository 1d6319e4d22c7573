#pragma once

#include <chrono>

namespace halvex {

// Holds a display stream to its frame rate on average rather than by a strict gap between frames: a
// bucket of `burst` frames refilled at one per interval. A change after a quiet moment, or from a
// source at or below the rate, goes at once; a faster source gets evenly spaced frames at the rate.
class FramePacer {
  public:
    using Clock = std::chrono::steady_clock;

    explicit FramePacer(Clock::duration interval, int burst = 2);

    // The earliest time the next frame may be taken.
    Clock::time_point due() const;
    // Counts a frame taken at `now`, no earlier than `due()`.
    void take(Clock::time_point now);

  private:
    Clock::duration interval_;
    Clock::duration tolerance_;
    // When the bucket would be empty again if no frame were taken meanwhile.
    Clock::time_point empty_{};
};

}  // namespace halvex
