/*
 * Gathers the differences of all byte pairs before answering; only unequal lengths return early.
 */
#include "app/session/EqualSecret.h"

namespace halvex {

bool equalSecret(ByteView a, ByteView b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Volatile makes every update a real access, so the loop is not shortened once a difference
    // appears.
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference = difference | static_cast<std::uint8_t>(a[i] ^ b[i]);
    }
    return difference == 0;
}

}  // namespace halvex
