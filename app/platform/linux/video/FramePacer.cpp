#include "app/platform/linux/video/FramePacer.h"

#include <algorithm>

namespace halvex {

FramePacer::FramePacer(Clock::duration interval, int burst)
    : interval_(interval), tolerance_(interval * (std::max(burst, 1) - 1)) {}

FramePacer::Clock::time_point FramePacer::due() const {
    return empty_ - tolerance_;
}

void FramePacer::take(Clock::time_point now) {
    empty_ = std::max(empty_, now) + interval_;
}

}  // namespace halvex
