#pragma once

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

#include "app/platform/KeyLayout.h"

namespace halvex {

// Key translation by an xkbcommon keymap in one layout (group). Option means what holding Right Alt does in
// the keymap (the third-level shift in most layouts), since that is the key typing presses for it. Dead keys
// compose through the locale's compose table; the dead-key state is the pending dead keysym.
class XkbKeyLayout : public KeyLayout {
  public:
    // Takes a reference to the keymap; `compose` may be null (no dead keys then).
    XkbKeyLayout(xkb_keymap* keymap, xkb_layout_index_t layout, std::shared_ptr<xkb_compose_table> compose);
    ~XkbKeyLayout() override;
    XkbKeyLayout(const XkbKeyLayout&) = delete;
    XkbKeyLayout& operator=(const XkbKeyLayout&) = delete;

    std::optional<std::u16string> translate(std::uint16_t evdevCode, std::uint8_t modifiers,
                                            std::uint32_t& deadKeyState) const override;

  private:
    xkb_keysym_t keysymOf(std::uint16_t evdevCode, std::uint8_t modifiers) const;
    // The text of the sequence the compose state has just completed.
    std::optional<std::u16string> composed() const;

    xkb_keymap* keymap_;
    xkb_layout_index_t layout_;
    std::shared_ptr<xkb_compose_table> compose_;
    // Scratch states, reset on every translation.
    xkb_state* state_;
    xkb_compose_state* composeState_ = nullptr;
    xkb_mod_mask_t shift_;
    xkb_mod_mask_t option_;
};

}  // namespace halvex
