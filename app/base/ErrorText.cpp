/*
 * Removes suffixes such as " [system:111]" from error texts; a text without one comes back
 * unchanged.
 */
#include "app/base/ErrorText.h"

#include <regex>

namespace halvex {

std::string errorText(std::string text) {
    static const std::regex location(R"( \[[A-Za-z0-9_.:-]+:-?[0-9]+( at [^\]]*)?\])");
    return std::regex_replace(text, location, "");
}

std::string errorText(const std::exception& error) {
    return errorText(std::string(error.what()));
}

}  // namespace halvex
