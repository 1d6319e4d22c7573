#pragma once

#include <linux/input-event-codes.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/KeyLayout.h"
#include "app/platform/KeyboardLayout.h"

namespace halvex {

// Which key strokes type each character in one keyboard layout.
struct TextKeyboardLayout {
    struct Stroke {
        // The key's evdev code.
        std::uint16_t code = 0;
        // 0, Shift, Option or both (KeyLayout's modifiers).
        std::uint8_t flags = 0;

        bool operator==(const Stroke&) const = default;
    };

    static constexpr Stroke returnStroke{KEY_ENTER, 0};
    static constexpr Stroke tabStroke{KEY_TAB, 0};

    std::string identifier;
    // One stroke, or the dead key and then the key.
    std::map<std::u16string, std::vector<Stroke>> keys;

    // The table for `source`, or nothing when it has no key layout data.
    static std::optional<TextKeyboardLayout> make(const KeyboardLayout& source, std::string identifier);

    // The one character `stroke` types from `state` (which it updates), or nothing.
    static std::optional<std::u16string> translate(Stroke stroke, const KeyLayout& layout,
                                                   std::uint32_t& state);
};

}  // namespace halvex
