#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/service/ServiceState.h"

namespace halvex::service {

struct ServiceOptions {
    unsigned short port = 8765;
    std::vector<User> users;
    bool autoApprove = false;
    std::chrono::seconds tokenLifetime{3600};
    std::chrono::seconds inviteLifetime{1800};
    std::optional<std::filesystem::path> state;

    // std::invalid_argument with a sentence naming the bad option.
    static ServiceOptions parse(const std::vector<std::string>& arguments);
};

}  // namespace halvex::service
