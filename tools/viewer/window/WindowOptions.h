#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvex::viewer {

// The command line of `halvex-viewer --window`.
struct WindowOptions {
    std::string service = "http://127.0.0.1:8765";
    // The program that opens the sign-in address; the desktop's URL opener without it.
    std::optional<std::string> browser;
    // Start the browser sign-in at launch when no account is signed in.
    bool signIn = false;
    // Connect as soon as the list shows this computer (name or identifier; any, without it) online.
    bool connect = false;
    std::optional<std::string> mac;
    // A guest session to open at once.
    std::optional<std::string> invite;
    std::string password;
    bool fullScreen = false;
    // Where the host's files are saved without asking; without it each offer asks where.
    std::optional<std::filesystem::path> inbox;

    // std::invalid_argument with a sentence naming the bad option.
    static WindowOptions parse(const std::vector<std::string>& arguments);
};

}  // namespace halvex::viewer
