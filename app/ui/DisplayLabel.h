#pragma once

#include <cstdint>
#include <string>

#include "app/platform/ShareableDisplay.h"

namespace halvex {

// The display picker's item: "Principal · 1512 × 982", "Monitor 3 · 1920 × 1080".
std::string displayLabel(const ShareableDisplay& display, std::uint32_t mainDisplayID);

}  // namespace halvex
