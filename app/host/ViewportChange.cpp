/*
 * Decides whether a reported viewport clears, replaces or leaves the stored aspect.
 */
#include "app/host/ViewportChange.h"

#include <cmath>

namespace halvex {

namespace {

constexpr std::int64_t smallestSide = 200;
constexpr std::int64_t largestSide = 8192;
constexpr std::int64_t largestAspect = 3;
constexpr double changeThreshold = 0.01;

bool validSide(std::int64_t side) {
    return side >= smallestSide && side <= largestSide;
}

}  // namespace

ViewportChange ViewportChange::of(std::optional<double> current, std::int64_t width, std::int64_t height) {
    if (width == 0 && height == 0) {
        // Zero by zero withdraws the aspect; with none stored nothing changes.
        return current ? ViewportChange{Kind::clear} : ViewportChange{};
    }
    // Landscape only, and no wider than three to one.
    if (!validSide(width) || !validSide(height) || width < height || width > largestAspect * height) {
        return {};
    }
    double aspect = std::round(double(width) / double(height) * 1000) / 1000;
    // Both sides have three decimals. With 1.778 stored (1920 by 1080), 1.790 differs by about
    // 0.7% and is ignored, while 1.6 is stored.
    if (current && (*current == aspect || std::abs(*current / aspect - 1) <= changeThreshold)) {
        return {};
    }
    return {Kind::store, aspect};
}

}  // namespace halvex
