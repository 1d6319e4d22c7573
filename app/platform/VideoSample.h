#pragma once

#include <chrono>
#include <memory>

#include "app/platform/PixelBuffer.h"

namespace halvex {

// A sample of the display stream. A sample without an image is an idle or blank notice.
struct VideoSample {
    std::shared_ptr<const PixelBuffer> image;
    std::chrono::nanoseconds presentationTime{0};
};

}  // namespace halvex
