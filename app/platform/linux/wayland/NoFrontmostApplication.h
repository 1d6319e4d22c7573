#pragma once

#include "app/platform/FrontmostApplication.h"

namespace halvex {

// A compositor that tells no application which window has the focus.
class NoFrontmostApplication final : public FrontmostApplication {
  public:
    std::optional<std::string> identifier() override { return std::nullopt; }
};

}  // namespace halvex
