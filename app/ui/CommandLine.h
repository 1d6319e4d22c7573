#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/base/ProgramHelp.h"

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
    bool help = false;
    bool version = false;
    bool verbose = false;
    bool headless = false;
    bool signIn = false;
    std::optional<std::string> browser;
    std::optional<std::string> openURL;
    std::optional<Command> command;
    // The file of `sendFile`.
    std::string path;

    // Also takes `--option=value`.
    static CommandLine parse(const std::vector<std::string>& arguments);
    // The options, the exit statuses and the manual page of `halvex-remote`.
    static const ProgramHelp& description();
    // Only hands something to the running instance and exits.
    bool isRequest() const { return openURL || command; }
    // Answered by this process itself, without an instance.
    bool isQuestion() const { return help || version; }
};

}  // namespace halvex
