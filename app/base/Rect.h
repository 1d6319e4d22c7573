#pragma once

namespace halvex {

// A rectangle in global display coordinates (points; on Linux points are pixels), origin top left.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const Rect&) const = default;
};

}  // namespace halvex
