#pragma once

#include <memory>
#include <string>

#include "app/platform/KeyboardLayout.h"

namespace halvex {

// The X keyboard's active layout: its group name and its key translation.
class XkbKeyboardLayout : public KeyboardLayout {
  public:
    XkbKeyboardLayout(std::optional<std::string> identifier, std::shared_ptr<const KeyLayout> layout)
        : identifier_(std::move(identifier)), layout_(std::move(layout)) {}

    std::optional<std::string> identifier() const override { return identifier_; }
    std::shared_ptr<const KeyLayout> keyLayout() const override { return layout_; }

  private:
    std::optional<std::string> identifier_;
    std::shared_ptr<const KeyLayout> layout_;
};

}  // namespace halvex
