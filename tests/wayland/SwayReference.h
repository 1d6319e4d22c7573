#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace halvex::test {

// The sway session's output as full-range grey, taken by grim through the same screen copies (without
// the cursor) into `file`; empty when it cannot be taken.
std::vector<std::uint8_t> swayReferenceLuma(const std::filesystem::path& file);

}  // namespace halvex::test
