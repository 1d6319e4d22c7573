#pragma once

#include <functional>
#include <optional>
#include <string>

namespace halvex {

// Where the portal's restore token stays between sessions, so that the desktop asks its user only once.
// Both throw with the user's text when the store fails.
struct PortalTokenStore {
    std::function<std::optional<std::string>()> read;
    std::function<void(const std::string& token)> write;
};

}  // namespace halvex
