#pragma once

#include "app/base/Bytes.h"

namespace halvex {

// Constant-time comparison of two proofs: the time taken does not depend on where they differ.
bool equalSecret(ByteView a, ByteView b);

}  // namespace halvex
