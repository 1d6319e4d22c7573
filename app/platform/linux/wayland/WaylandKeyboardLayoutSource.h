#pragma once

#include <xkbcommon/xkbcommon-compose.h>

#include <memory>

#include "app/platform/KeyboardLayoutSource.h"
#include "app/platform/linux/wayland/WaylandKeymap.h"

namespace halvex {

// The compositor's active layout: its name in the keymap and its key translation, dead keys composing
// through the locale's compose table.
class WaylandKeyboardLayoutSource : public KeyboardLayoutSource {
  public:
    explicit WaylandKeyboardLayoutSource(std::shared_ptr<WaylandKeymap> keymap);

    std::shared_ptr<const KeyboardLayout> currentKeyboardLayout() override;

  private:
    std::shared_ptr<WaylandKeymap> keymap_;
    std::shared_ptr<xkb_compose_table> compose_;
};

}  // namespace halvex
