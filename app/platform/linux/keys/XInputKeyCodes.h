#pragma once

#include <cstdint>
#include <optional>

namespace halvex {

// The X key code (evdev code + 8, as the evdev and Xvfb keymaps number keys) of a Mac virtual key code,
// or nothing for a code without a key here.
std::optional<std::uint8_t> xKeyCode(std::uint16_t macKeyCode);

}  // namespace halvex
