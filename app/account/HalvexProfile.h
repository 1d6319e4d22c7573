#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>

namespace halvex {

// The signed-in account as the service's profile endpoint describes it.
struct HalvexProfile {
    // Keys of this account's keychain items and the way other parts tell accounts apart.
    std::int64_t id = 0;
    std::string name;
    std::string email;

    // JsonError when a key is missing or has the wrong type.
    static HalvexProfile decode(const boost::json::value& value);

    bool operator==(const HalvexProfile&) const = default;
};

}  // namespace halvex
