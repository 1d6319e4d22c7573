#include "tools/viewer/ViewerOptions.h"

#include <charconv>
#include <functional>
#include <map>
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

template <typename Field>
using Fields = std::map<std::string_view, Field ViewerOptions::*, std::less<>>;

const Fields<bool>& flags() {
    static const Fields<bool> table{
        {"--help", &ViewerOptions::help},
        {"--version", &ViewerOptions::version},
        {"--clipboard-get", &ViewerOptions::clipboardGet},
        {"--stats", &ViewerOptions::stats},
        {"--silent", &ViewerOptions::silent},
        {"--frame-times", &ViewerOptions::frameTimes},
        {"--play-audio", &ViewerOptions::playAudio},
        {"--audio-times", &ViewerOptions::audioTimes},
    };
    return table;
}

// Values kept as they are given.
const Fields<std::string>& texts() {
    static const Fields<std::string> table{{"--service", &ViewerOptions::service},
                                           {"--password", &ViewerOptions::password}};
    return table;
}

const Fields<std::optional<std::string>>& optionalTexts() {
    static const Fields<std::optional<std::string>> table{
        {"--mac", &ViewerOptions::mac},         {"--sign-in-email", &ViewerOptions::signInEmail},
        {"--pairing", &ViewerOptions::pairing}, {"--save-png", &ViewerOptions::savePng},
        {"--type", &ViewerOptions::type},       {"--clipboard-set", &ViewerOptions::clipboardSet},
    };
    return table;
}

const Fields<std::optional<std::filesystem::path>>& paths() {
    static const Fields<std::optional<std::filesystem::path>> table{
        {"--sign-in-password-file", &ViewerOptions::signInPasswordFile},
        {"--send-file", &ViewerOptions::sendFile},
        {"--save-audio", &ViewerOptions::saveAudio},
    };
    return table;
}

template <typename Field>
bool assign(const Fields<Field>& table, ViewerOptions& options, const std::string& option,
            const std::string& value) {
    auto field = table.find(option);
    if (field == table.end()) {
        return false;
    }
    options.*field->second = value;
    return true;
}

// Two numbers around `separator`, each from `minimum` to `maximum`.
template <typename Number>
std::pair<Number, Number> pairOf(const std::string& option, std::string_view value, char separator,
                                 Number minimum, Number maximum, const std::string& shape) {
    auto at = value.find(separator);
    if (at == std::string_view::npos) {
        throw std::invalid_argument(option + " needs " + shape + ", not \"" + std::string(value) + "\".");
    }
    return {number(option, value.substr(0, at), minimum, maximum),
            number(option, value.substr(at + 1), minimum, maximum)};
}

// Values that are checked before they are kept.
void setChecked(ViewerOptions& options, const std::string& option, const std::string& value) {
    if (option == "--kind") {
        if (value != "owner" && value != "legacy" && value != "guest") {
            throw std::invalid_argument("--kind is owner, legacy or guest, not \"" + value + "\".");
        }
        options.kind = value;
    } else if (option == "--invite") {
        options.invite = value;
        options.kind = "guest";
    } else if (option == "--frames") {
        options.frames = number(option, value, 0, 1000000);
    } else if (option == "--click") {
        options.click = pairOf(option, value, ',', 0.0, 100000.0, "X,Y");
    } else if (option == "--key") {
        options.key = number<std::uint16_t>(option, value, 0, 65535);
    } else if (option == "--accept-files") {
        if (!std::filesystem::is_directory(value)) {
            throw std::invalid_argument("--accept-files needs an existing folder, not \"" + value + "\".");
        }
        options.acceptFiles = value;
    } else if (option == "--microphone-sine") {
        options.microphoneSine = number(option, value, 1.0, 20000.0);
    } else if (option == "--audio-seconds") {
        options.audioSeconds = number(option, value, 0.1, 3600.0);
    } else if (option == "--viewport") {
        options.viewport = pairOf<std::int64_t>(option, value, 'x', 1, 16384, "WIDTHxHEIGHT");
    } else if (option == "--after-resize") {
        options.afterResize = number(option, value, 1, 1000000);
    } else if (option == "--timeout") {
        options.timeoutSeconds = number(option, value, 1, 3600);
    } else {
        throw std::invalid_argument("unknown option \"" + option + "\".");
    }
}

// Options that need or exclude each other.
void checkTogether(const ViewerOptions& options) {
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
    if (options.signInEmail.has_value() != options.signInPasswordFile.has_value()) {
        throw std::invalid_argument("--sign-in-email and --sign-in-password-file go together.");
    }
}

}  // namespace

const ProgramHelp& ViewerOptions::description() {
    static const ProgramHelp text{
        "halvex-viewer",
        "Plays the tablet's side of a Halvex Remote session from the command line.",
        {
            {"--service", "URL", "base URL of the account service (default http://127.0.0.1:8765)"},
            {"--kind", "KIND", "owner, legacy (needs --pairing) or guest (needs --invite)"},
            {"--mac", "ID", "the computer to reach (default: the first online one)"},
            {"--sign-in-email", "EMAIL", "the account's e-mail, for the service's sign-in page"},
            {"--sign-in-password-file", "FILE",
             "the file whose first line is the account's password (with --sign-in-email); an account with "
             "a second factor signs in through the window's browser sign-in instead"},
            {"--pairing", "CODE", "the pairing code of a legacy session"},
            {"--invite", "CODE", "the invitation code of a guest session"},
            {"--password", "TEXT", "the invitation password (at most 64 bytes)"},
            {"--frames", "N", "decode N frames, 0 to 1000000 (default 0)"},
            {"--save-png", "FILE", "save the last decoded frame as PNG"},
            {"--click", "X,Y", "click at X,Y (each 0 to 100000)"},
            {"--type", "TEXT", "type TEXT"},
            {"--key", "CODE", "press and release the virtual key CODE (0 to 65535)"},
            {"--clipboard-set", "TEXT", "put TEXT on the host's clipboard"},
            {"--clipboard-get", "", "print the host's clipboard"},
            {"--send-file", "FILE", "send FILE to the host (owner sessions)"},
            {"--accept-files", "FOLDER", "accept the host's file into FOLDER (owner sessions)"},
            {"--microphone-sine", "HZ", "play a sine tone of 1 to 20000 Hz into the host's microphone"},
            {"--save-audio", "FILE", "save the received audio as a 48 kHz stereo float WAV file"},
            {"--play-audio", "", "play the received audio on this computer"},
            {"--audio-seconds", "S", "wait for S seconds of audio, 0.1 to 3600"},
            {"--audio-times", "",
             "print the monotonic time of each audio packet and of the first microphone one"},
            {"--viewport", "WxH", "ask the host to fit its display to W by H (each 1 to 16384)"},
            {"--after-resize", "N",
             "wait for the picture's size to change, click again (with --click) and decode N more frames"},
            {"--stats", "", "print the stream's figures at the end"},
            {"--frame-times", "",
             "print the monotonic time of each video packet, each decoded frame and the click sent"},
            {"--silent", "", "stop answering heartbeats"},
            {"--timeout", "S", "give up after S seconds, 1 to 3600 (default 60)"},
            {"--window", "",
             "open the viewer window instead (with --full-screen, --sign-in, --connect, --browser)"},
            {"--open-url", "URL", "hand the browser sign-in's answer to the open viewer window"},
            {"--help", "", "print this help and exit"},
            {"--version", "", "print the version and exit"},
        },
        {
            {0, "done"},
            {2, "invalid options"},
            {3, "the sign-in failed"},
            {4, "the session was refused"},
            {5, "the connection failed"},
            {6, "the host ended the session"},
            {7, "timed out"},
            {8, "a file could not be sent or received"},
            {9, "the host's microphone is unavailable"},
        },
        ProgramHelp::Language::english,
    };
    return text;
}

ViewerOptions ViewerOptions::parse(const std::vector<std::string>& given) {
    auto arguments = description().expand(given);
    ViewerOptions options;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& option = arguments[index];
        if (auto flag = flags().find(option); flag != flags().end()) {
            options.*flag->second = true;
            continue;
        }
        if (index + 1 == arguments.size()) {
            throw std::invalid_argument("unknown option or missing value: \"" + option + "\".");
        }
        const auto& value = arguments[++index];
        if (!assign(texts(), options, option, value) && !assign(optionalTexts(), options, option, value) &&
            !assign(paths(), options, option, value)) {
            setChecked(options, option, value);
        }
    }
    checkTogether(options);
    return options;
}

}  // namespace halvex::viewer
