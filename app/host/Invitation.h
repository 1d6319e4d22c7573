#pragma once

#include <chrono>
#include <cstdint>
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
    // What the owner copies for the guest: three lines, the application's name, the code and the password.
    std::string copyText() const;
    // The keychain item of the account's default password.
    static std::string defaultPasswordKey(std::int64_t accountID);
    bool operator==(const Invitation&) const = default;
};

}  // namespace halvex
