#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/account/HalvexGrant.h"
#include "app/account/HalvexProfile.h"

namespace halvex {

// What the account service's answers carry, read from their bodies and headers as they arrive.
struct ServiceAnswer {
    // A token answer. JsonError when it is not one; HalvexAuthError loginRequired when it grants too little.
    static HalvexGrant grant(std::string_view body);
    // JsonError when the body is not a profile.
    static HalvexProfile profile(std::string_view body);
    // The "error" of an OAuth failure body; absent when the body has another shape.
    static std::optional<std::string> oauthError(std::string_view body);
    // "Retry-After" as a decimal integer: an optional sign, then digits only.
    static std::optional<long long> retryAfterSeconds(std::string_view text);
};

}  // namespace halvex
