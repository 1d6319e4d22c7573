#pragma once

#include <cstdint>

namespace halvex {

// Pixel scrolling of one axis turned into wheel clicks: what does not make a whole click is kept for the
// next amount, and a turn of direction drops what was left over the other way.
class WheelClicks {
  public:
    static constexpr std::int32_t pixelsPerClick = 40;

    // The whole clicks that `pixels` completes, signed like `pixels`.
    std::int32_t add(std::int32_t pixels) {
        if ((remainder_ > 0 && pixels < 0) || (remainder_ < 0 && pixels > 0)) {
            remainder_ = 0;
        }
        remainder_ += pixels;
        std::int32_t clicks = remainder_ / pixelsPerClick;
        remainder_ -= clicks * pixelsPerClick;
        return clicks;
    }

  private:
    std::int32_t remainder_ = 0;
};

}  // namespace halvex
