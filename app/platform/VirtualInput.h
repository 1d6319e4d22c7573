#pragma once

#include <cstdint>
#include <string_view>

#include "app/platform/Point.h"

namespace halvex {

// The desktop's virtual pointer and keyboard, driven by intent: where the pointer goes, which button or key
// goes down or up (by its Linux evdev code), how far to scroll and which characters to type. The modifier
// state is that of the modifier keys pressed here. Main thread only; without the input-control permission
// the desktop drops what is sent, unreported.
class VirtualInput {
  public:
    virtual ~VirtualInput() = default;

    // Puts the pointer at `at`, in global display coordinates.
    virtual void movePointer(Point at) = 0;
    // Presses or releases a pointer button (BTN_LEFT, BTN_RIGHT) where the pointer is.
    virtual void pointerButton(std::uint32_t evdevButton, bool pressed) = 0;
    // Scrolls where the pointer is, by pixels; positive amounts scroll right or down.
    virtual void pointerAxis(std::int32_t horizontalPixels, std::int32_t verticalPixels) = 0;
    virtual void key(std::uint32_t evdevCode, bool pressed) = 0;
    // Types each character by its keysym, on whichever key of the layout carries it.
    virtual void text(std::u32string_view characters) = 0;
};

}  // namespace halvex
