#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvex {

// The user's small persistent settings, by key.
class Settings {
  public:
    virtual ~Settings() = default;

    // The stored integer; 0 when the key is absent or holds no integer.
    virtual std::int64_t integer(std::string_view key) = 0;
    // The stored boolean; none when the key is absent or holds no boolean.
    virtual std::optional<bool> boolean(std::string_view key) = 0;
    virtual void setInteger(std::string_view key, std::int64_t value) = 0;
    virtual void setBool(std::string_view key, bool value) = 0;
};

}  // namespace halvex
