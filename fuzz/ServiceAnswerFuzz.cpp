// The account service's answers: a token answer, a profile, an OAuth failure body and a "Retry-After"
// value. Each is read or refused with the account's own errors; nothing else may escape.
#include <cstdlib>

#include "app/account/HalvexAuthError.h"
#include "app/account/ServiceAnswer.h"
#include "app/base/JsonError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using halvex::ServiceAnswer;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto grant = ServiceAnswer::grant(text);
        if (grant.access.empty() || grant.refresh.empty() ||
            grant.expiration <= std::chrono::system_clock::now()) {
            std::abort();
        }
    } catch (const halvex::JsonError&) {
    } catch (const halvex::HalvexAuthError& error) {
        if (error.kind() != halvex::HalvexAuthError::Kind::loginRequired) {
            std::abort();
        }
    }
    try {
        ServiceAnswer::profile(text);
    } catch (const halvex::JsonError&) {
    }
    ServiceAnswer::oauthError(text);
    if (auto seconds = ServiceAnswer::retryAfterSeconds(text);
        seconds && text.find_first_not_of("+-0123456789") != std::string_view::npos) {
        std::abort();
    }
    return 0;
}
