/*
 * Converts a grant to and from the JSON object kept in the keychain. Both directions must use the
 * same three keys, or grants already stored can no longer be read.
 */
#include "app/account/HalvexGrant.h"

#include "app/base/Json.h"
#include "app/base/ReferenceDate.h"

namespace halvex {

boost::json::value HalvexGrant::encode() const {
    return boost::json::object{
        {"access", access},
        {"refresh", refresh},
        {"expiration", ReferenceDate::seconds(expiration)},
    };
}

HalvexGrant HalvexGrant::decode(const boost::json::value& value) {
    const auto& object = json::object(value, "the grant");
    return HalvexGrant{
        .access = json::requiredString(object, "access"),
        .refresh = json::requiredString(object, "refresh"),
        .expiration = ReferenceDate::date(json::requiredDouble(object, "expiration")),
    };
}

}  // namespace halvex
