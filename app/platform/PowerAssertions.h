#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace halvex {

// Power assertions that keep the machine or its display from sleeping while held.
class PowerAssertions {
  public:
    enum class Kind { preventUserIdleSystemSleep, preventUserIdleDisplaySleep };

    virtual ~PowerAssertions() = default;

    // Takes an assertion named `name`; its identifier, or 0 when none could be taken.
    virtual std::uint32_t create(Kind kind, std::string_view name) = 0;
    // Releases an assertion taken by `create`; unknown identifiers are ignored.
    virtual void release(std::uint32_t assertion) = 0;

    // The machine's assertions (logind and the screen saver over D-Bus).
    static std::shared_ptr<PowerAssertions> make();
};

}  // namespace halvex
