#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "app/base/Rect.h"
#include "app/input/TextKeyboardLayout.h"
#include "app/platform/InputServices.h"
#include "app/platform/Point.h"
#include "app/session/Control.h"

namespace halvex {

// Turns the viewer's input messages into pointer, scroll and key input on one display of the desktop.
// Keys are translated here, once, from the tablet's USB HID usages to Linux evdev codes; modifiers are keys.
// Main thread only; the owner calls `release` before dropping it so that nothing stays pressed.
class RemoteInput {
  public:
    // Evdev codes of the modifier keys: right Command (Meta), Command, Shift, Caps Lock, Option (Alt),
    // Control, right Shift, right Option, right Control.
    static const std::array<std::uint16_t, 9> modifierCodes;
    // USB HID keyboard usage (page 7) to evdev code, sorted by usage.
    static const std::array<std::pair<std::uint16_t, std::uint16_t>, 101> evdevKeys;

    // `displayBounds` is the display's rectangle in global coordinates, fixed for the object's life.
    // Every service is required.
    RemoteInput(Rect displayBounds, InputServices services);

    void handle(const Control& control);
    void release();

  private:
    void pointerMessage(const Control::Pointer& message);
    void scroll(const Control::Scroll& message);
    void pointer(PointerPhase phase, Point at);
    void button(std::uint32_t evdevButton, bool pressed, Point at);
    void key(std::uint16_t code, std::uint8_t modifiers, bool down, bool repeatKey);
    void sendText(std::string_view text);
    void postTextStroke(TextKeyboardLayout::Stroke stroke);
    void refreshKeyboardLayout();
    bool isAnyDeskFocused() const;

    Rect displayBounds_;
    InputServices services_;
    std::set<std::uint16_t> heldKeys_;
    std::optional<Point> lastPoint_;
    bool leftDown_ = false;
    bool rightDown_ = false;
    std::optional<TextKeyboardLayout> keyboardLayout_;
    // The modifier bits of the last key message: what decides whether text is typed as strokes.
    std::uint8_t flags_ = 0;
};

}  // namespace halvex
