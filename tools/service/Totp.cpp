/*
 * Makes and checks one-time codes from a shared Base32 secret. Both checking and codeAt() decode
 * the secret with bytesOf() and pass the key and a step number to codeOf(), so they cannot
 * disagree on a code. Nothing is remembered between calls: refusing a step already used is up to
 * the caller, who gets the matching step for it.
 */
#include "tools/service/Totp.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/url/url.hpp>

#include <array>
#include <vector>

#include "app/base/SecureRandom.h"

namespace halvex::service::totp {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// In seconds; enrollment() writes the same value as text, and the two must change together.
constexpr std::int64_t period = 30;

// Takes five bits at a time from the top and fills the last character with zero bits: the byte
// 0xff gives 31 and 28, "74". Older bits shifted out of the buffer have already been written.
std::string base32(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    unsigned buffer = 0;
    int bits = 0;
    for (auto byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            text += alphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    if (bits > 0) {
        text += alphabet[(buffer << (5 - bits)) & 31];
    }
    return text;
}

// The reverse of base32(): "74" gives ten bits, of which eight make 0xff and two are dropped.
// Lower case, spaces and padding are refused, as is empty text.
std::optional<std::vector<std::uint8_t>> bytesOf(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        auto found = alphabet.find(c);
        if (found == std::string_view::npos) {
            return std::nullopt;
        }
        buffer = (buffer << 5) | static_cast<unsigned>(found);
        bits += 5;
        if (bits >= 8) {
            bytes.push_back(static_cast<std::uint8_t>(buffer >> (bits - 8)));
            bits -= 8;
        }
    }
    return bytes.empty() ? std::nullopt : std::optional(bytes);
}

std::string codeOf(const std::vector<std::uint8_t>& key, std::int64_t step) {
    std::array<unsigned char, 8> counter{};
    // The step is hashed as eight bytes, most significant first.
    for (int index = 7; index >= 0; --index) {
        counter[static_cast<std::size_t>(index)] = static_cast<unsigned char>(step & 0xff);
        step >>= 8;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), counter.data(), counter.size(), digest,
         &length);
    // The digest's last four bits choose where to read: at most 15, so the four bytes end at index
    // 18 of 20. Masking the top bit keeps the number below 2^31.
    auto offset = digest[length - 1] & 0x0f;
    auto number = (static_cast<std::uint32_t>(digest[offset] & 0x7f) << 24) |
                  (static_cast<std::uint32_t>(digest[offset + 1]) << 16) |
                  (static_cast<std::uint32_t>(digest[offset + 2]) << 8) | digest[offset + 3];
    auto code = std::to_string(number % 1000000);
    // Leading zeros count: 7081804 leaves 81804, which becomes "081804".
    return std::string(6 - code.size(), '0') + code;
}

}  // namespace

std::string newSecret() {
    return base32(secureRandom(20));
}

std::string codeAt(const std::string& secret, std::int64_t step) {
    auto key = bytesOf(secret);
    return key ? codeOf(*key, step) : std::string();
}

std::optional<std::int64_t> stepOf(const std::string& secret, std::string_view code,
                                   std::chrono::system_clock::time_point now) {
    auto key = bytesOf(secret);
    // The comparison below reads six bytes, so the length is checked first.
    if (!key || code.size() != 6) {
        return std::nullopt;
    }
    // At 1000000000 seconds the step is 33333333, and 33333332 to 33333334 are tried.
    auto current = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() / period;
    std::optional<std::int64_t> matched;
    // Every candidate is computed and compared in full, so the time taken tells nothing of which matched.
    for (auto step = current - 1; step <= current + 1; ++step) {
        auto expected = codeOf(*key, step);
        if (CRYPTO_memcmp(expected.data(), code.data(), 6) == 0) {
            matched = step;
        }
    }
    return matched;
}

std::string enrollment(const std::string& secret, const std::string& account, const std::string& issuer) {
    boost::urls::url address;
    address.set_scheme("otpauth");
    address.set_encoded_host("totp");
    address.set_path("/" + issuer + ":" + account);
    address.params().append({"secret", secret});
    address.params().append({"issuer", issuer});
    address.params().append({"algorithm", "SHA1"});
    address.params().append({"digits", "6"});
    address.params().append({"period", "30"});
    return std::string(address.buffer());
}

}  // namespace halvex::service::totp
