#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvex {

// The other end of InstanceServer: hands `arguments` to the running instance and prints each line of
// its answer on standard output. None when no instance answered.
std::optional<int> handToRunningInstance(const std::vector<std::string>& arguments);

}  // namespace halvex
