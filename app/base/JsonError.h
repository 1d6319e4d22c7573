#pragma once

#include <stdexcept>
#include <string>

namespace halvex {

// A JSON document that does not have the shape its reader requires.
class JsonError : public std::runtime_error {
  public:
    explicit JsonError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace halvex
