#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace halvex {

// The current guest invitation.
struct Invitation {
    std::string code;
    std::string password;
    // Absent until the service confirms the invitation.
    std::optional<std::chrono::system_clock::time_point> expiresAt;
    // Wrong passwords given for this invitation so far.
    int failures = 0;

    bool ready() const { return expiresAt.has_value(); }
    bool operator==(const Invitation&) const = default;
};

}  // namespace halvex
