#pragma once

#include <cstdint>

namespace halvex {

// One mode of a display as the platform lists it (on Linux a RandR mode; points are pixels).
struct DisplayMode {
    // The platform's own mode identifier (the RandR mode id).
    std::uint32_t modeID = 0;
    double width = 0;
    double height = 0;
    std::uint32_t pixelWidth = 0;
    std::uint32_t pixelHeight = 0;
    // Hertz; 0 when the platform does not know it.
    double refreshRate = 0;
    bool usableForDesktop = false;
};

}  // namespace halvex
