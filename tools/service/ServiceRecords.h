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

// An account kept in the database, which signs in with its e-mail and password.
struct Account {
    std::int64_t id = 0;
    std::string name;
    std::string email;  // lower case, one account each
    // crypto_pwhash_str's text (Argon2id with its parameters and salt); never the password itself.
    std::string passwordHash;
    // The TOTP secret in Base32 when the account asks for a code after its password.
    std::optional<std::string> secondFactor;
    std::chrono::system_clock::time_point created;
    std::optional<std::chrono::system_clock::time_point> lastSignIn;
};

// A host registered under the account that first presented it, with the fingerprint it first presented.
struct Mac {
    std::string id;  // lower-case UUID
    std::int64_t account = 0;
    std::string name;
    std::string fingerprint;  // 64 lower-case hexadecimal digits
    // When its presence was last opened or renewed.
    std::optional<std::chrono::system_clock::time_point> lastSeen;
};

// What came of a host's presenting itself.
enum class Registration {
    registered,
    ownedElsewhere,      // another account holds the identifier
    fingerprintChanged,  // the identifier holds another key: the first one presented stays
    tooManyComputers,    // the account has its allowance of computers already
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
    // Whether the account is one of the database's; a development account (--user) is not.
    bool stored = false;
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
