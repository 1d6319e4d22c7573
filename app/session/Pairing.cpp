/*
 * Creates pairings and converts them to and from a text code, and builds the listener's TLS
 * settings. The code is the fingerprint followed by the secret, so both directions must split at
 * the same byte.
 */
#include "app/session/Pairing.h"

#include <algorithm>
#include <cctype>

#include "app/base/Base64.h"
#include "app/base/RemoteError.h"
#include "app/base/SecureRandom.h"

namespace halvex {

namespace {

constexpr std::size_t secretSize = 32;
// 64 bytes are 512 bits; at 6 bits per character that takes 86 characters.
constexpr std::size_t codeLength = 86;

}  // namespace

Pairing Pairing::fromFingerprint(Bytes fingerprint) {
    try {
        return Pairing{std::move(fingerprint), secureRandom(secretSize)};
    } catch (const RandomSourceError&) {
        throw RemoteError::unavailable("Falha ao gerar o código de pareamento.");
    }
}

Pairing Pairing::fromCode(std::string_view code) {
    std::string text;
    text.reserve(code.size());
    for (char c : code) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        // Maps the URL-safe characters to the standard alphabet. Codes already written with "+"
        // and "/" pass unchanged.
        text.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
    }
    // Counted after whitespace is dropped, so a code broken over several lines is accepted, but
    // one with its own "==" is 88 long and refused.
    if (text.size() != codeLength) {
        throw RemoteError::invalidPairing();
    }
    // Restores the padding that code() leaves out, making 88 characters, a multiple of 4.
    text.append("==");
    auto bytes = Base64::decode(text);
    if (!bytes || bytes->size() != 2 * secretSize) {
        throw RemoteError::invalidPairing();
    }
    // Bytes 0 to 31 are the fingerprint and 32 to 63 the secret; the size check above makes both
    // ranges valid.
    return Pairing{Bytes(bytes->begin(), bytes->begin() + secretSize),
                   Bytes(bytes->begin() + secretSize, bytes->end())};
}

std::string Pairing::code() const {
    Bytes joined = fingerprint;
    joined.insert(joined.end(), secret.begin(), secret.end());
    return Base64::encode(joined, Base64::Alphabet::urlSafe, Base64::Padding::none);
}

ListenerParameters Pairing::parameters() {
    namespace ssl = boost::asio::ssl;
    auto tls = std::make_shared<ssl::context>(ssl::context::tls_server);
    // Set on the native OpenSSL handle, so handshakes below TLS 1.3 are refused.
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_3_VERSION);
    tls->set_verify_mode(ssl::verify_none);
    return ListenerParameters{std::move(tls)};
}

}  // namespace halvex
