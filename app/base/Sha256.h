#pragma once

#include "app/base/Bytes.h"

namespace halvex {

// The SHA-256 digest of `data`: 32 bytes.
Bytes sha256(ByteView data);

}  // namespace halvex
