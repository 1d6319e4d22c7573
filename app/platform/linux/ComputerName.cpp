/*
 * Finds a name to show for this machine: the pretty name in /etc/machine-info when it is set and
 * not empty, else the kernel's host name, else none.
 */
#include "app/platform/ComputerName.h"

#include <unistd.h>

#include <array>
#include <fstream>
#include <string_view>

namespace halvex {

namespace {

// PRETTY_HOSTNAME of systemd's machine-info file, with its optional shell quotes removed.
std::optional<std::string> prettyHostName() {
    std::ifstream file("/etc/machine-info");
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with(key)) {
            continue;
        }
        std::string value = line.substr(key.size());
        // The length check keeps a lone quote from being taken as both ends: "Sala" in quotes
        // becomes Sala.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (!value.empty()) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> computerName() {
    if (auto pretty = prettyHostName()) {
        return pretty;
    }
    // The last byte is never offered to gethostname, so a truncated name still ends in a zero.
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') {
        return std::nullopt;
    }
    return std::string(name.data());
}

}  // namespace halvex
