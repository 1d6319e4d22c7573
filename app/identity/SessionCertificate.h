#pragma once

#include <openssl/evp.h>

#include <chrono>

#include "app/base/Bytes.h"

namespace halvex {

// The host's self-signed X.509 v3 session certificate: CN "Halvex Remote", valid from an hour before
// `now` for 3650 days, key usage digitalSignature (critical) and extended key usage serverAuth only.
struct SessionCertificate {
    static constexpr std::chrono::seconds backdating{3600};
    static constexpr std::chrono::seconds lifetime{315360000};

    // The DER certificate over `publicKey` (65-byte point), signed with `key`; RemoteError unavailable when
    // the signature or the serial cannot be made.
    static Bytes make(EVP_PKEY* key, ByteView publicKey, std::chrono::system_clock::time_point now);
};

}  // namespace halvex
