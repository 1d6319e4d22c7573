/*
 * Turns the text of the account service's answers into typed results. Bodies go through
 * json::parse first, so malformed JSON surfaces as JsonError, and the field checks run on the
 * parsed object. A well-formed token answer that can't sustain a session ends in loginRequired
 * instead. The failure and header readers return an empty optional for input they can't read.
 */
#include "app/account/ServiceAnswer.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "app/account/HalvexAuthError.h"
#include "app/base/Json.h"
#include "app/base/JsonError.h"

namespace halvex {

namespace {

// Compares whole words between spaces, so "os.profile.getx" doesn't count as "os.profile.get". In
// "a os.profile.get" the first word ends at 1, the next runs from 2 to 16, the text's size. After
// the last word, start passes the size and ends the loop.
bool hasScope(std::string_view scopes, std::string_view wanted) {
    for (auto start = std::size_t{0}; start <= scopes.size();) {
        auto end = std::min(scopes.find(' ', start), scopes.size());
        if (scopes.substr(start, end - start) == wanted) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

HalvexGrant ServiceAnswer::grant(std::string_view body) {
    auto answer = json::parse(body);
    // This reference points into answer, which must outlive the field reads below.
    const auto& object = json::object(answer, "the token answer");
    auto access = json::requiredString(object, "access_token");
    // Read as optional so that a missing refresh token leads to loginRequired below, not to
    // JsonError.
    auto refresh = json::optionalString(object, "refresh_token");
    // Bounded so that the expiration stays representable.
    auto expiresIn = json::requiredInteger<std::int32_t>(object, "expires_in");
    auto scopes = json::requiredString(object, "scope");
    if (!hasScope(scopes, "os.profile.get") || !refresh || refresh->empty() || expiresIn <= 0 ||
        access.empty()) {
        throw HalvexAuthError::loginRequired();
    }
    // The answer carries only a lifetime, so the expiration counts from the local clock at the
    // moment of decoding.
    return HalvexGrant{
        .access = std::move(access),
        .refresh = std::move(*refresh),
        .expiration = std::chrono::system_clock::now() + std::chrono::seconds(expiresIn),
    };
}

HalvexProfile ServiceAnswer::profile(std::string_view body) {
    return HalvexProfile::decode(json::parse(body));
}

std::optional<std::string> ServiceAnswer::oauthError(std::string_view body) {
    try {
        return json::requiredString(json::object(json::parse(body), "the failure"), "error");
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

std::optional<long long> ServiceAnswer::retryAfterSeconds(std::string_view text) {
    bool negative = !text.empty() && text.front() == '-';
    // std::from_chars takes no plus sign, so the sign is cut off here and applied again at the
    // end.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12s", an HTTP date and a number too large for long long
    // all give no value.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace halvex
