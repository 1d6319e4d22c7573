#pragma once

#include <Qt>

#include <cstdint>
#include <optional>

namespace halvex::viewer {

// What the host expects of a key: the USB HID usage that its key table turns back into the X key the
// viewer's own keyboard produced, and the modifier byte (Shift 1, Control 2, Alt 4, Super 8).
struct KeyMap {
    // The usage of an X key code (as Qt's native scan code reports it), or nothing for a key the host
    // cannot press.
    static std::optional<std::uint16_t> usage(std::uint32_t xKeyCode);
    static std::uint8_t modifiers(Qt::KeyboardModifiers held);
};

}  // namespace halvex::viewer
