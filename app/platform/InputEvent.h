#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/platform/Point.h"

namespace halvex {

// One synthetic input event as the system posts it. The numbers of types, buttons and flags are the system's
// own event model; an event poster turns them into what its platform injects.
struct InputEvent {
    enum class Type : std::uint32_t {
        leftMouseDown = 1,
        leftMouseUp = 2,
        rightMouseDown = 3,
        rightMouseUp = 4,
        mouseMoved = 5,
        leftMouseDragged = 6,
        rightMouseDragged = 7,
        keyDown = 10,
        keyUp = 11,
        flagsChanged = 12,
        scrollWheel = 22,
    };
    enum class Button : std::uint32_t { left = 0, right = 1 };

    // Modifier flag masks.
    static constexpr std::uint64_t capsLock = 0x10000;
    static constexpr std::uint64_t shift = 0x20000;
    static constexpr std::uint64_t control = 0x40000;
    static constexpr std::uint64_t option = 0x80000;
    static constexpr std::uint64_t command = 0x100000;

    Type type = Type::mouseMoved;
    Button button = Button::left;
    // Absent for key events and for a scroll at the current cursor position.
    std::optional<Point> location;
    std::int64_t clickState = 0;
    std::int64_t mouseEventNumber = 0;
    std::int64_t deltaX = 0;
    std::int64_t deltaY = 0;
    std::int64_t autorepeat = 0;
    std::uint64_t flags = 0;
    // Scroll amounts in pixels: wheel 1 vertical, wheel 2 horizontal; positive scrolls up or left.
    std::int32_t wheel1 = 0;
    std::int32_t wheel2 = 0;
    // Key events: the Mac virtual key code and whether the key goes down (a flags-changed event keeps the
    // direction of the key event it was made from).
    std::uint16_t keyCode = 0;
    bool keyDown = false;
    // A key event that types these UTF-16 units instead of what its key code produces.
    std::u16string unicode;

    bool operator==(const InputEvent&) const = default;
};

}  // namespace halvex
