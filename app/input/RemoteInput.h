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

// Turns the viewer's input messages into synthetic pointer, scroll and key events on one display.
// Main thread only; the owner calls `release` before dropping it so that nothing stays pressed.
class RemoteInput {
  public:
    // Mac key codes of the modifier keys: right Command, Command, Shift, Caps Lock, Option, Control,
    // right Shift, right Option, right Control.
    static constexpr std::array<std::uint16_t, 9> modifierCodes{54, 55, 56, 57, 58, 59, 60, 61, 62};
    // USB HID keyboard usage (page 7) to Mac virtual key code, sorted by usage.
    static const std::array<std::pair<std::uint16_t, std::uint16_t>, 101> macKeys;

    // `displayBounds` is the display's rectangle in global coordinates, fixed for the object's life.
    // Every service is required.
    RemoteInput(Rect displayBounds, InputServices services);

    void handle(const Control& control);
    void release();

  private:
    void pointerMessage(const Control::Pointer& message);
    void scroll(const Control::Scroll& message);
    void pointer(PointerPhase phase, Point at);
    void key(std::uint16_t code, std::uint8_t modifiers, bool down, bool repeatKey);
    void sendText(std::string_view text);
    void postTextStroke(TextKeyboardLayout::Stroke stroke);
    void postUnicodePair(std::u16string_view character);
    void refreshKeyboardLayout();
    bool isAnyDeskFocused() const;

    Rect displayBounds_;
    InputServices services_;
    std::set<std::uint16_t> heldKeys_;
    std::optional<Point> lastPoint_;
    bool leftDown_ = false;
    bool rightDown_ = false;
    std::int64_t clickCount_ = 1;
    std::int64_t mouseEventNumber_ = 0;
    std::int64_t leftEventNumber_ = 0;
    std::int64_t rightEventNumber_ = 0;
    std::optional<TextKeyboardLayout> keyboardLayout_;
    std::uint64_t flags_ = 0;
};

}  // namespace halvex
