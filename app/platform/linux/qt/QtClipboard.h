#pragma once

#include "app/platform/Clipboard.h"

namespace halvex {

// The CLIPBOARD selection through QClipboard. Main thread only.
class QtClipboard final : public Clipboard {
  public:
    std::optional<std::string> string() override;
    bool setString(std::string_view text) override;
};

}  // namespace halvex
