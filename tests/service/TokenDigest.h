#pragma once

#include <openssl/sha.h>

#include <string>

namespace halvex::test {

// Lower-case hexadecimal SHA-256, the form under which the service keeps codes and tokens.
inline std::string tokenDigest(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    for (auto byte : digest) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    return hex;
}

}  // namespace halvex::test
