#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/base/Bytes.h"

namespace halvex {

// Invitation codes and passwords over the Base32 alphabet of RFC 4648.
class GuestAccess {
  public:
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

    // `length` characters from the secure random source; RemoteError unavailable when it fails.
    static std::string random(std::size_t length);
    // The characters that random bytes map to: each byte's lowest 5 bits index the alphabet.
    static std::string characters(ByteView bytes);
    // At least 8 user-perceived characters, at most 64 UTF-8 bytes, not blank.
    static bool validPassword(std::string_view password);
    // A code as a person types it ("5izv-bfyh pic2"): spaces and hyphens dropped, letters in upper case.
    static std::string typedCode(std::string_view typed);
};

}  // namespace halvex
