#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvex::service {

// Time-based one-time codes (RFC 6238: HMAC-SHA-1, 6 digits, 30-second steps), as authenticator
// applications show them.
namespace totp {

// A new secret of 20 random bytes, in Base32 without padding.
std::string newSecret();
// The step whose code `code` is, among the one of `now` and those just before and after it (a clock a
// little off still signs in); nothing when it is none of them or `secret` is not Base32.
std::optional<std::int64_t> stepOf(const std::string& secret, std::string_view code,
                                   std::chrono::system_clock::time_point now);
// The code of `step`, 6 digits.
std::string codeAt(const std::string& secret, std::int64_t step);
// The otpauth:// address an authenticator enrolls from.
std::string enrollment(const std::string& secret, const std::string& account, const std::string& issuer);

}  // namespace totp

}  // namespace halvex::service
