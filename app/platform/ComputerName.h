#pragma once

#include <optional>
#include <string>

namespace halvex {

// The computer's name as its user knows it (UTF-8); none when the system has none.
std::optional<std::string> computerName();

}  // namespace halvex
