#pragma once

#include <chrono>
#include <cstdint>

namespace halvex {

// Dates in stored records: seconds (with fraction) since 2001-01-01T00:00:00Z. Instants keep microsecond
// precision through a write and read.
struct ReferenceDate {
    // 2001-01-01T00:00:00Z in seconds since the Unix epoch.
    static constexpr std::int64_t unixOffset = 978307200;

    static double seconds(std::chrono::system_clock::time_point date);
    // JsonError when the number is not finite or lies beyond what the clock can represent.
    static std::chrono::system_clock::time_point date(double seconds);
};

}  // namespace halvex
