#pragma once

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

#include "app/platform/KeyboardLayoutSource.h"
#include "app/platform/linux/x11/XInputConnection.h"

namespace halvex {

// The layouts of the X core keyboard, read through xkbcommon-x11 on each question (a layout switch is a
// group change, a new layout a new keymap). Dead keys use the compose table of the locale in LC_ALL,
// LC_CTYPE or LANG.
class XkbKeyboardLayoutSource : public KeyboardLayoutSource {
  public:
    explicit XkbKeyboardLayoutSource(std::shared_ptr<XInputConnection> connection);
    ~XkbKeyboardLayoutSource() override;
    XkbKeyboardLayoutSource(const XkbKeyboardLayoutSource&) = delete;
    XkbKeyboardLayoutSource& operator=(const XkbKeyboardLayoutSource&) = delete;

    // Null when the server has no XKB.
    std::shared_ptr<const KeyboardLayout> currentKeyboardLayout() override;

  private:
    std::shared_ptr<XInputConnection> connection_;
    xkb_context* context_;
    std::shared_ptr<xkb_compose_table> compose_;
    std::int32_t device_ = -1;
};

}  // namespace halvex
