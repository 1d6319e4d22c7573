#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/platform/linux/pulse/PulseConnection.h"

namespace halvex {

// Loads and unloads server modules over one connection; every call is bounded.
class PulseModules {
  public:
    explicit PulseModules(PulseConnection& connection) : connection_(connection) {}

    // The module's index, or nothing when the server refused it.
    std::optional<std::uint32_t> load(const std::string& name, const std::string& arguments);
    void unload(std::uint32_t module);
    // The module that owns the sink (or source) named `name`, if there is one.
    std::optional<std::uint32_t> sinkOwner(const std::string& name);
    std::optional<std::uint32_t> sourceOwner(const std::string& name);

  private:
    PulseConnection& connection_;
};

}  // namespace halvex
