#pragma once

#include <string>
#include <string_view>

#include "app/base/Bytes.h"
#include "app/session/ListenerParameters.h"

namespace halvex {

// This computer's certificate fingerprint (SHA-256 of its DER) bound to a 32-byte shared secret.
struct Pairing {
    Bytes fingerprint;
    Bytes secret;

    // A new pairing with a fresh random secret; RemoteError unavailable when the random source fails.
    static Pairing fromFingerprint(Bytes fingerprint);
    // Parses a pairing code; RemoteError invalidPairing when it is not one.
    static Pairing fromCode(std::string_view code);

    // 86 characters: URL-safe Base64 of fingerprint and secret, without padding.
    std::string code() const;

    // The session listener's parameters; the caller installs its certificate on the TLS context.
    static ListenerParameters parameters();

    bool operator==(const Pairing&) const = default;
};

}  // namespace halvex
