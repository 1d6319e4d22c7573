#pragma once

#include <functional>

#include "app/media/PictureScale.h"
#include "app/media/RateController.h"

namespace halvex {

// What a session's captures learn of the path and hand on from one to the next: a capture rebuilt at a
// smaller size keeps the estimate instead of starting again at the stream's full rate. Used by one
// capture at a time, on its output context; the session awaits one's stop before it makes the next.
struct VideoRate {
    RateController controller;
    PictureScale scale;
    // Runs on the capture's output context when the picture's cap changed; it must move to the main
    // thread itself.
    std::function<void()> rescaled;
};

}  // namespace halvex
