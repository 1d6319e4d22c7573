#pragma once

#include <xkbcommon/xkbcommon-compose.h>

#include <memory>

#include "app/platform/KeyboardLayoutSource.h"
#include "app/platform/linux/wlroots/WlrVirtualKeyboard.h"

namespace halvex {

// The layout of the keymap the virtual keyboard types with. Dead keys use the compose table of the locale
// in LC_ALL, LC_CTYPE or LANG.
class WlrKeyboardLayoutSource : public KeyboardLayoutSource {
  public:
    explicit WlrKeyboardLayoutSource(std::shared_ptr<WlrVirtualKeyboard> keyboard);

    std::shared_ptr<const KeyboardLayout> currentKeyboardLayout() override;

  private:
    std::shared_ptr<WlrVirtualKeyboard> keyboard_;
    std::shared_ptr<xkb_compose_table> compose_;
};

}  // namespace halvex
