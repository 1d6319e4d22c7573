/*
 * Turns the window's arguments into a WindowOptions in one pass from left to right, so a repeated
 * option keeps its last value. Flags stand alone, other options consume the argument after them,
 * and the first bad one throws before anything is returned.
 */
#include "tools/viewer/window/WindowOptions.h"

#include <stdexcept>

namespace halvex::viewer {

WindowOptions WindowOptions::parse(const std::vector<std::string>& arguments) {
    WindowOptions options;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& option = arguments[index];
        if (option == "--window") {
            continue;
        }
        if (option == "--full-screen" || option == "--sign-in" || option == "--connect") {
            (option == "--full-screen" ? options.fullScreen
             : option == "--sign-in"   ? options.signIn
                                       : options.connect) = true;
            continue;
        }
        // This runs before the name is checked, so an unknown option in last place gets this
        // message, while one followed by a value gets the one at the end of the chain.
        if (index + 1 == arguments.size()) {
            throw std::invalid_argument("unknown option or missing value: \"" + option + "\".");
        }
        const auto& value = arguments[++index];
        if (option == "--service") {
            options.service = value;
        } else if (option == "--browser") {
            options.browser = value;
        } else if (option == "--mac") {
            options.mac = value;
            // Naming a computer implies connecting to it, without a separate --connect.
            options.connect = true;
        } else if (option == "--invite") {
            options.invite = value;
        } else if (option == "--password") {
            options.password = value;
        } else if (option == "--accept-files") {
            if (!std::filesystem::is_directory(value)) {
                throw std::invalid_argument("--accept-files needs an existing folder, not \"" + value +
                                            "\".");
            }
            options.inbox = value;
        } else {
            throw std::invalid_argument("unknown option \"" + option + "\" for the window.");
        }
    }
    // Counts bytes, not characters: 64 pass and 65 throw, and an accented letter in UTF-8 takes
    // two.
    if (options.password.size() > 64) {
        throw std::invalid_argument("a guest password has at most 64 bytes.");
    }
    return options;
}

}  // namespace halvex::viewer
