#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/platform/linux/wlroots/WlrConnection.h"

struct zwp_virtual_keyboard_v1;

namespace halvex {

// The virtual keyboard the host types with. It uploads the keymap the seat's keyboard has (on a seat without
// one, the keymap xkbcommon makes from the XKB_DEFAULT_* names, "us" by default), which is the keymap
// the layout source translates with, and tells the compositor the modifier state its keys leave, since
// the compositor does not work it out for a virtual keyboard. Main thread only.
class WlrVirtualKeyboard {
  public:
    // Throws RemoteError when the compositor offers no virtual keyboards or the keymap cannot be made.
    explicit WlrVirtualKeyboard(std::shared_ptr<WlrConnection> connection);
    ~WlrVirtualKeyboard();
    WlrVirtualKeyboard(const WlrVirtualKeyboard&) = delete;
    WlrVirtualKeyboard& operator=(const WlrVirtualKeyboard&) = delete;

    // Presses or releases the key of an evdev code.
    void key(std::uint32_t evdevCode, bool down);
    // Types each character of `text` on a key of a keymap made for it, then puts the keymap back.
    void type(std::u32string_view text);
    xkb_keymap* keymap() const { return keymap_; }
    // The keymap's layout (group) in effect.
    xkb_layout_index_t layout() const {
        return xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE);
    }

  private:
    void upload(const std::string& text);
    void sendModifiers();

    std::shared_ptr<WlrConnection> connection_;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    std::string keymapText_;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

// The xkb keymap text that types `keysyms` (at most 247), the first on evdev code 1 and each next one on
// the following code.
std::string textKeymap(std::u32string_view keysyms);

}  // namespace halvex
