/*
 * Builds a profile from the service's JSON object, requiring id, name and email, with id read as a
 * 64-bit integer.
 */
#include "app/account/HalvexProfile.h"

#include "app/base/Json.h"

namespace halvex {

HalvexProfile HalvexProfile::decode(const boost::json::value& value) {
    const auto& object = json::object(value, "the profile");
    return HalvexProfile{
        .id = json::requiredInteger<std::int64_t>(object, "id"),
        .name = json::requiredString(object, "name"),
        .email = json::requiredString(object, "email"),
    };
}

}  // namespace halvex
