#pragma once

#include <openssl/evp.h>

#include <memory>
#include <optional>

#include "app/base/Bytes.h"

namespace halvex {

// P-256 keys in the external forms the identity stores: the public key as the 65-byte uncompressed point
// 0x04 X Y, the private key as the 97 bytes 0x04 X Y d. Each operation yields nothing when it fails.
struct P256Key {
    static constexpr std::size_t publicSize = 65;
    static constexpr std::size_t privateSize = 97;

    static std::shared_ptr<EVP_PKEY> generate();
    static std::optional<Bytes> publicRepresentation(EVP_PKEY* key);
    static std::optional<Bytes> privateRepresentation(EVP_PKEY* key);
    // Rebuilds a private key, refusing bytes whose point is not the scalar's.
    static std::shared_ptr<EVP_PKEY> fromPrivateRepresentation(ByteView bytes);
    // ECDSA with SHA-256 over the message; the X9.62 DER signature.
    static std::optional<Bytes> sign(EVP_PKEY* key, ByteView message);
};

}  // namespace halvex
