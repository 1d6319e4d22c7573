#include "app/ui/CommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace halvex {

namespace {

constexpr std::array<std::pair<std::string_view, CommandLine::Command>, 10> commands{{
    {"--status", CommandLine::Command::status},
    {"--invite", CommandLine::Command::invite},
    {"--revoke-invite", CommandLine::Command::revokeInvite},
    {"--start", CommandLine::Command::start},
    {"--stop", CommandLine::Command::stop},
    {"--end-session", CommandLine::Command::endSession},
    {"--send-file", CommandLine::Command::sendFile},
    {"--accept-file", CommandLine::Command::acceptFile},
    {"--refuse-file", CommandLine::Command::refuseFile},
    {"--cancel-file", CommandLine::Command::cancelFile},
}};

}  // namespace

CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& option = arguments[index];
        auto value = [&]() -> std::string {
            if (index + 1 >= arguments.size() || arguments[index + 1].empty()) {
                throw Error("A opção " + option + " precisa de um valor.");
            }
            return arguments[++index];
        };
        if (option == "--service") {
            line.service = value();
        } else if (option == "--headless") {
            line.headless = true;
        } else if (option == "--sign-in") {
            line.signIn = true;
        } else if (option == "--browser") {
            line.browser = value();
        } else if (option == "--open-url") {
            line.openURL = value();
        } else if (auto found = std::find_if(commands.begin(), commands.end(),
                                             [&](const auto& entry) { return entry.first == option; });
                   found != commands.end()) {
            if (line.command) {
                throw Error("Use apenas um comando por vez.");
            }
            line.command = found->second;
            if (found->second == Command::sendFile) {
                line.path = value();
            }
        } else {
            throw Error("Opção desconhecida: " + option);
        }
    }
    if (line.openURL && line.command) {
        throw Error("Use apenas um comando por vez.");
    }
    return line;
}

}  // namespace halvex
