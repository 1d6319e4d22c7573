#pragma once

#include <map>
#include <string>

#include "app/platform/PowerAssertions.h"

namespace halvex::test {

// Holds assertions by identifier so tests see exactly which are taken.
class FakePowerAssertions : public PowerAssertions {
  public:
    std::map<std::uint32_t, std::string> held;
    std::uint32_t next = 1;

    std::uint32_t create(Kind, std::string_view name) override {
        held[next] = std::string(name);
        return next++;
    }
    void release(std::uint32_t assertion) override { held.erase(assertion); }
};

}  // namespace halvex::test
