#pragma once

#include <cstddef>
#include <stdexcept>

#include "app/base/Bytes.h"

namespace halvex {

// The random source failed; callers turn this into their own user text.
class RandomSourceError : public std::runtime_error {
  public:
    RandomSourceError() : std::runtime_error("The secure random source failed.") {}
};

// `count` bytes from the system's cryptographically secure random source.
Bytes secureRandom(std::size_t count);

}  // namespace halvex
