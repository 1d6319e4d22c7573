#include "app/base/SecureRandom.h"

#include <openssl/rand.h>

#include <climits>

namespace halvex {

Bytes secureRandom(std::size_t count) {
    Bytes bytes(count);
    if (count > static_cast<std::size_t>(INT_MAX) || RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        throw RandomSourceError();
    }
    return bytes;
}

}  // namespace halvex
