#include "app/base/ProgramHelp.h"

#include <algorithm>

namespace halvex {

namespace {

constexpr std::size_t optionColumn = 28;

std::string usageOf(const ProgramHelp::Option& option) {
    return option.value.empty() ? option.name : option.name + " " + option.value;
}

// roff treats a leading dot or quote as a request and a backslash as an escape; dashes stay dashes.
std::string roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) {
        out.insert(0, "\\&");
    }
    return out;
}

}  // namespace

std::string ProgramHelp::helpText() const {
    bool english = language == Language::english;
    std::string text = (english ? "Usage: " : "Uso: ") + program + (english ? " [OPTION]…\n" : " [OPÇÃO]…\n");
    text += summary + "\n\n" + (english ? "Options:\n" : "Opções:\n");
    for (const auto& option : options) {
        auto usage = "  " + usageOf(option);
        usage.resize(std::max(usage.size() + 2, optionColumn), ' ');
        text += usage + option.text + "\n";
    }
    text += english ? "\nExit status:\n" : "\nEstados de saída:\n";
    for (const auto& exit : exits) {
        text += "  " + std::to_string(exit.status) + "  " + exit.text + "\n";
    }
    return text;
}

std::string ProgramHelp::versionText() const {
    return program + " " + HALVEX_VERSION + "\n";
}

std::string ProgramHelp::hint() const {
    return language == Language::english ? "Try " + program + " --help for the options."
                                         : "Use " + program + " --help para ver as opções.";
}

std::string ProgramHelp::manPage() const {
    bool english = language == Language::english;
    std::string page = ".TH " + roff(program) + " 1 \"\" \"" + program + " " + HALVEX_VERSION + "\"\n";
    page += english ? ".SH NAME\n" : ".SH NOME\n";
    page += roff(program) + " \\- " + roff(summary) + "\n";
    page += english ? ".SH SYNOPSIS\n" : ".SH SINOPSE\n";
    page += ".B " + roff(program) + "\n" + (english ? "[\\fIOPTION\\fR]...\n" : "[\\fIOPÇÃO\\fR]...\n");
    page += english ? ".SH OPTIONS\n" : ".SH OPÇÕES\n";
    for (const auto& option : options) {
        page += ".TP\n.B " + roff(option.name) +
                (option.value.empty() ? "" : " \\fI" + roff(option.value) + "\\fR") + "\n" +
                roff(option.text) + "\n";
    }
    page += english ? ".SH EXIT STATUS\n" : ".SH ESTADOS DE SAÍDA\n";
    for (const auto& exit : exits) {
        page += ".TP\n.B " + std::to_string(exit.status) + "\n" + roff(exit.text) + "\n";
    }
    return page;
}

std::vector<std::string> ProgramHelp::expand(const std::vector<std::string>& arguments) const {
    auto takesValue = [this](const std::string& name) {
        return std::any_of(options.begin(), options.end(), [&](const Option& option) {
            return option.name == name && !option.value.empty();
        });
    };
    std::vector<std::string> expanded;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& argument = arguments[index];
        auto equals = argument.find('=');
        if (argument.starts_with("--") && equals != std::string::npos &&
            takesValue(argument.substr(0, equals))) {
            expanded.push_back(argument.substr(0, equals));
            expanded.push_back(argument.substr(equals + 1));
            continue;
        }
        expanded.push_back(argument);
        // The value of `--name value` is taken as it stands, even when it looks like an option.
        if (takesValue(argument) && index + 1 < arguments.size()) {
            expanded.push_back(arguments[++index]);
        }
    }
    return expanded;
}

}  // namespace halvex
