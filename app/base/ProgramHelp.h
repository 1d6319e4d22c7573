#pragma once

#include <string>
#include <vector>

namespace halvex {

// What a program says about itself: `--help`, `--version` and its manual page come from this one text, so
// they never disagree.
struct ProgramHelp {
    enum class Language { portuguese, english };

    struct Option {
        std::string name;
        // The value's placeholder; empty for a switch.
        std::string value;
        std::string text;
    };

    struct Exit {
        int status;
        std::string text;
    };

    std::string program;
    std::string summary;
    std::vector<Option> options;
    std::vector<Exit> exits;
    Language language = Language::portuguese;

    std::string helpText() const;
    std::string versionText() const;
    // The sentence that follows an error in the options.
    std::string hint() const;
    // The manual page in roff (section 1).
    std::string manPage() const;

    // `--name=value` as `--name value` for the options that take a value; other arguments unchanged.
    std::vector<std::string> expand(const std::vector<std::string>& arguments) const;
};

}  // namespace halvex
