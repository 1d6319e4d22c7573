#pragma once

#include <memory>

#include "app/platform/KeyboardLayout.h"

namespace halvex {

// Tells which keyboard layout is in use now. Used on the main thread only.
class KeyboardLayoutSource {
  public:
    virtual ~KeyboardLayoutSource() = default;

    // The current keyboard layout, or null when there is none.
    virtual std::shared_ptr<const KeyboardLayout> currentKeyboardLayout() = 0;
};

}  // namespace halvex
