#pragma once

#include <optional>
#include <string>

#include "app/platform/FrontmostApplication.h"

namespace halvex::test {

// Reports whatever identifier the test sets; counts the questions.
class FixedFrontmostApplication : public FrontmostApplication {
  public:
    std::optional<std::string> identifier() override {
        ++questions;
        return answer;
    }

    std::optional<std::string> answer;
    int questions = 0;
};

}  // namespace halvex::test
