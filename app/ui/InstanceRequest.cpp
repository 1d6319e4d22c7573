/*
 * Parses one line without throwing and accepts it whole or not at all: `["--status", 1]` gives
 * none, while `[]` gives an empty list, which is a valid request.
 */
#include "app/ui/InstanceRequest.h"

#include <boost/json/parse.hpp>

namespace halvex {

std::optional<std::vector<std::string>> InstanceRequest::decode(std::string_view line) {
    boost::system::error_code error;
    auto value = boost::json::parse(line, error);
    if (error || !value.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    for (const auto& item : value.as_array()) {
        if (!item.is_string()) {
            return std::nullopt;
        }
        arguments.emplace_back(item.as_string());
    }
    return arguments;
}

}  // namespace halvex
