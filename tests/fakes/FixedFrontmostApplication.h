#pragma once

#include <optional>
#include <string>

#include "app/platform/FrontmostApplication.h"

namespace halvex::test {

// Reports whatever identifier the test sets; counts the questions.
class FixedFrontmostApplication : public FrontmostApplication {
  public:
    std::optional<std::string> bundleIdentifier() override {
        ++questions;
        return identifier;
    }

    std::optional<std::string> identifier;
    int questions = 0;
};

}  // namespace halvex::test
