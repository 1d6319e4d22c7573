#pragma once

#include <cstdint>

#include "app/base/Rect.h"

namespace halvex {

// A display that can be captured: its identifier (on Linux the RandR output id) and its bounds on the
// desktop, in points.
struct ShareableDisplay {
    std::uint32_t displayID = 0;
    Rect frame;

    bool operator==(const ShareableDisplay&) const = default;
};

}  // namespace halvex
