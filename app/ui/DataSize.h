#pragma once

#include <cstdint>
#include <string>

namespace halvex {

// A size in bytes as every text on this computer shows it: binary units, Brazilian Portuguese digits
// ("292,97 KiB").
std::string dataSizeText(std::int64_t bytes);

}  // namespace halvex
