#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace halvex::viewer {

// A combination that this computer's own desktop would take for itself, pressed on the remote one from
// the keys menu: its keys' USB HID usages, pressed in order and released the other way round.
struct KeyCombination {
    std::string_view label;
    std::vector<std::uint16_t> usages;

    // The menu's combinations. The host's key table has no Print Screen key, so it is not among them.
    static std::span<const KeyCombination> menu();
    // The modifier byte while the first `held` usages are down (Shift 1, Control 2, Alt 4, Super 8).
    std::uint8_t modifiers(std::size_t held) const;
};

}  // namespace halvex::viewer
