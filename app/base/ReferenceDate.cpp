#include "app/base/ReferenceDate.h"

#include <cmath>

#include "app/base/JsonError.h"

namespace halvex {

namespace {

using std::chrono::microseconds;

constexpr double microsecondsPerSecond = 1e6;
// The system clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
constexpr double limitSeconds = 8e9;

}  // namespace

double ReferenceDate::seconds(std::chrono::system_clock::time_point date) {
    auto since = std::chrono::duration_cast<microseconds>(date.time_since_epoch()).count() -
                 unixOffset * static_cast<std::int64_t>(microsecondsPerSecond);
    return static_cast<double>(since) / microsecondsPerSecond;
}

std::chrono::system_clock::time_point ReferenceDate::date(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > limitSeconds) {
        throw JsonError("The date " + std::to_string(seconds) + " is out of range.");
    }
    auto since = static_cast<std::int64_t>(std::llround(seconds * microsecondsPerSecond));
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            microseconds(since + unixOffset * static_cast<std::int64_t>(microsecondsPerSecond))));
}

}  // namespace halvex
