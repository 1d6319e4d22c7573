#pragma once

#include "app/platform/Pasteboard.h"

namespace halvex {

// The CLIPBOARD selection through QClipboard. Main thread only.
class QtPasteboard final : public Pasteboard {
  public:
    std::optional<std::string> string() override;
    bool setString(std::string_view text) override;
};

}  // namespace halvex
