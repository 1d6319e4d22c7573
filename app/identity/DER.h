#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>

#include "app/base/Bytes.h"

namespace halvex::DER {

// The few DER elements the session certificate needs. Contents arrive already encoded; these add the tag
// and the minimal definite length.

// Tag byte, length octets, content.
Bytes encode(std::uint8_t tag, ByteView content);
// SEQUENCE of the already encoded elements, in order.
Bytes sequence(std::initializer_list<ByteView> elements);
// UTCTime through 2049, GeneralizedTime from 2050: the instant in UTC, whole seconds.
Bytes time(std::chrono::system_clock::time_point instant);
// BIT STRING of whole bytes (no unused bits).
Bytes bitString(ByteView bytes);

}  // namespace halvex::DER
