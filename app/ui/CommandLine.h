#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvex {

// The options of `halvex-remote`. Parsing fails with CommandLine::Error, whose text is for the user.
struct CommandLine {
    // Commands for the running instance, each answered with the resulting state or message.
    enum class Command {
        status,
        invite,
        revokeInvite,
        start,
        stop,
        endSession,
        sendFile,
        acceptFile,
        refuseFile,
        cancelFile
    };

    struct Error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    std::optional<std::string> service;
    bool headless = false;
    bool signIn = false;
    std::optional<std::string> browser;
    std::optional<std::string> openURL;
    std::optional<Command> command;
    // The file of `sendFile`.
    std::string path;

    static CommandLine parse(const std::vector<std::string>& arguments);
    // Only hands something to the running instance and exits.
    bool isRequest() const { return openURL || command; }
};

}  // namespace halvex
