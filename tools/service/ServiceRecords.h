#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace halvex::service {

struct User {
    std::int64_t id = 0;
    std::string name;
    std::string email;
};

// A host registered under the account that first presented it.
struct Mac {
    std::string id;  // lower-case UUID
    std::int64_t account = 0;
    std::string name;
    std::string fingerprint;  // 64 lower-case hexadecimal digits
};

// What an authorization code was issued for; redeemed once.
struct PendingCode {
    std::int64_t account = 0;
    std::string clientId;
    std::string redirectUri;
    std::string challenge;
    std::chrono::system_clock::time_point expires;
};

struct AccessRecord {
    std::int64_t account = 0;
    std::chrono::system_clock::time_point expires;
};

// The digests under which a new pair of tokens is kept.
struct TokenDigests {
    std::string access;
    std::string refresh;
};

// A session requested on one node, taken by the node its two ends are routed to.
struct SessionRecord {
    std::string id;  // lower-case UUID
    std::string mac;
    std::int64_t account = 0;
    std::string kind;
    std::optional<std::string> invite;
    std::chrono::system_clock::time_point expires;
};

}  // namespace halvex::service
