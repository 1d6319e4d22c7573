#include "app/base/Sha256.h"

#include <openssl/sha.h>

namespace halvex {

Bytes sha256(ByteView data) {
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

}  // namespace halvex
