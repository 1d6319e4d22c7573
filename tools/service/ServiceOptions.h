#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/base/ProgramHelp.h"
#include "tools/service/ServiceState.h"

namespace halvex::service {

struct ServiceOptions {
    unsigned short port = 8765;
    std::vector<User> users;
    bool autoApprove = false;
    std::chrono::seconds tokenLifetime{3600};
    std::chrono::seconds inviteLifetime{1800};
    std::optional<std::filesystem::path> state;
    // `--help` or `--version`: print and leave.
    bool help = false;
    bool version = false;

    // std::invalid_argument with a sentence naming the bad option. Also takes `--option=value`.
    static ServiceOptions parse(const std::vector<std::string>& arguments);
    static const ProgramHelp& description();
};

}  // namespace halvex::service
