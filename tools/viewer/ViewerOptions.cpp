#include "tools/viewer/ViewerOptions.h"

#include <charconv>
#include <stdexcept>

namespace halvex::viewer {

namespace {

template <typename Number>
Number number(const std::string& option, std::string_view text, Number minimum, Number maximum) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < minimum ||
        value > maximum) {
        throw std::invalid_argument(option + " needs a number from " + std::to_string(minimum) + " to " +
                                    std::to_string(maximum) + ", not \"" + std::string(text) + "\".");
    }
    return value;
}

}  // namespace

ViewerOptions ViewerOptions::parse(const std::vector<std::string>& arguments) {
    ViewerOptions options;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& option = arguments[index];
        if (option == "--clipboard-get" || option == "--stats" || option == "--silent" ||
            option == "--frame-times") {
            (option == "--stats"         ? options.stats
             : option == "--silent"      ? options.silent
             : option == "--frame-times" ? options.frameTimes
                                         : options.clipboardGet) = true;
            continue;
        }
        if (index + 1 == arguments.size()) {
            throw std::invalid_argument("unknown option or missing value: \"" + option + "\".");
        }
        const auto& value = arguments[++index];
        if (option == "--service") {
            options.service = value;
        } else if (option == "--kind") {
            if (value != "owner" && value != "legacy" && value != "guest") {
                throw std::invalid_argument("--kind is owner, legacy or guest, not \"" + value + "\".");
            }
            options.kind = value;
        } else if (option == "--mac") {
            options.mac = value;
        } else if (option == "--pairing") {
            options.pairing = value;
        } else if (option == "--invite") {
            options.invite = value;
            options.kind = "guest";
        } else if (option == "--password") {
            options.password = value;
        } else if (option == "--frames") {
            options.frames = number(option, value, 0, 1000000);
        } else if (option == "--save-png") {
            options.savePng = value;
        } else if (option == "--click") {
            auto comma = value.find(',');
            if (comma == std::string::npos) {
                throw std::invalid_argument("--click needs X,Y, not \"" + value + "\".");
            }
            options.click = {number(option, std::string_view(value).substr(0, comma), 0.0, 100000.0),
                             number(option, std::string_view(value).substr(comma + 1), 0.0, 100000.0)};
        } else if (option == "--type") {
            options.type = value;
        } else if (option == "--key") {
            options.key = number<std::uint16_t>(option, value, 0, 65535);
        } else if (option == "--clipboard-set") {
            options.clipboardSet = value;
        } else if (option == "--send-file") {
            options.sendFile = value;
        } else if (option == "--accept-files") {
            if (!std::filesystem::is_directory(value)) {
                throw std::invalid_argument("--accept-files needs an existing folder, not \"" + value +
                                            "\".");
            }
            options.acceptFiles = value;
        } else if (option == "--microphone-sine") {
            options.microphoneSine = number(option, value, 1.0, 20000.0);
        } else if (option == "--timeout") {
            options.timeoutSeconds = number(option, value, 1, 3600);
        } else {
            throw std::invalid_argument("unknown option \"" + option + "\".");
        }
    }
    if (options.kind == "legacy" && !options.pairing) {
        throw std::invalid_argument("--kind legacy needs --pairing CODE.");
    }
    if (options.kind == "guest" && (!options.invite || options.password.size() > 64)) {
        throw std::invalid_argument(
            "a guest session needs --invite CODE and a --password of at most 64 bytes.");
    }
    if (options.kind != "owner" && (options.sendFile || options.acceptFiles)) {
        throw std::invalid_argument("files move only in owner sessions.");
    }
    return options;
}

}  // namespace halvex::viewer
