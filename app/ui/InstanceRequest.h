#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// A later start's request to the running instance on the local socket: one line holding a JSON array of
// the command-line arguments.
struct InstanceRequest {
    // The arguments, or none when `line` is not such an array of strings.
    static std::optional<std::vector<std::string>> decode(std::string_view line);
};

}  // namespace halvex
