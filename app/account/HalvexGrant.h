#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <string>

namespace halvex {

// The tokens of a sign-in, kept in the keychain under "halvex-account-v1".
struct HalvexGrant {
    std::string access;
    std::string refresh;
    // When the access token stops being valid.
    std::chrono::system_clock::time_point expiration;

    boost::json::value encode() const;
    // JsonError when a key is missing, has the wrong type or the date cannot be represented.
    static HalvexGrant decode(const boost::json::value& value);

    bool operator==(const HalvexGrant&) const = default;
};

}  // namespace halvex
