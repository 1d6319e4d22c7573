#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/base/Bytes.h"

namespace halvex {

// Strict Base64 of RFC 4648. Decoding rejects any character outside the alphabet (white space
// included), a length that no encoding has, and non-zero bits after the last byte.
class Base64 {
  public:
    enum class Alphabet { standard, urlSafe };
    // `required`: length a multiple of 4 with "=" as needed; `none`: no "=" anywhere.
    enum class Padding { required, none };

    static std::string encode(ByteView bytes, Alphabet alphabet = Alphabet::standard,
                              Padding padding = Padding::required);
    static std::optional<Bytes> decode(std::string_view text, Alphabet alphabet = Alphabet::standard,
                                       Padding padding = Padding::required);
};

}  // namespace halvex
