#pragma once

namespace halvex {

// A position in global display coordinates (points; on Linux points are pixels), origin top left.
struct Point {
    double x = 0;
    double y = 0;

    bool operator==(const Point&) const = default;
};

}  // namespace halvex
