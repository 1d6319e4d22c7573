#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/platform/KeyLayout.h"

namespace halvex {

// The keyboard layout that is in use.
class KeyboardLayout {
  public:
    virtual ~KeyboardLayout() = default;

    virtual std::optional<std::string> identifier() const = 0;
    // Its key translation data, or null when the source has none.
    virtual std::shared_ptr<const KeyLayout> keyLayout() const = 0;
};

}  // namespace halvex
