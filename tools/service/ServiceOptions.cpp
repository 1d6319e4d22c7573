#include "tools/service/ServiceOptions.h"

#include <charconv>
#include <limits>
#include <stdexcept>

namespace halvex::service {

namespace {

template <typename Int>
Int number(const std::string& option, const std::string& text, Int minimum) {
    Int value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < minimum) {
        throw std::invalid_argument(option + " needs a whole number of at least " + std::to_string(minimum) +
                                    ", not \"" + text + "\".");
    }
    return value;
}

User userOf(const std::string& text) {
    auto first = text.find(':');
    auto second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos || second == first + 1 || second + 1 == text.size()) {
        throw std::invalid_argument("--user needs ID:NAME:EMAIL, not \"" + text + "\".");
    }
    return User{number<std::int64_t>("--user", text.substr(0, first), 1),
                text.substr(first + 1, second - first - 1), text.substr(second + 1)};
}

}  // namespace

ServiceOptions ServiceOptions::parse(const std::vector<std::string>& arguments) {
    ServiceOptions options;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& option = arguments[index];
        if (option == "--auto-approve") {
            options.autoApprove = true;
            continue;
        }
        if (index + 1 == arguments.size()) {
            throw std::invalid_argument("unknown option or missing value: \"" + option + "\".");
        }
        const auto& value = arguments[++index];
        if (option == "--port") {
            options.port = number<unsigned short>(option, value, 0);
        } else if (option == "--user") {
            options.users.push_back(userOf(value));
        } else if (option == "--token-lifetime") {
            options.tokenLifetime = std::chrono::seconds(number<int>(option, value, 1));
        } else if (option == "--invite-lifetime") {
            options.inviteLifetime = std::chrono::seconds(number<int>(option, value, 1));
        } else if (option == "--state") {
            options.state = value;
        } else {
            throw std::invalid_argument("unknown option \"" + option + "\".");
        }
    }
    for (std::size_t index = 0; index < options.users.size(); ++index) {
        for (std::size_t other = 0; other < index; ++other) {
            if (options.users[index].id == options.users[other].id) {
                throw std::invalid_argument("--user " + std::to_string(options.users[index].id) +
                                            " is given twice.");
            }
        }
    }
    if (options.users.empty()) {
        options.users.push_back(User{1, "Conta de desenvolvimento", "dev@halvex.test"});
    }
    return options;
}

}  // namespace halvex::service
