#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/JsonError.h"

namespace halvex::json {

// Strict readers: a missing required key, a wrong type, a fractional number for an integer field or an
// integer outside the field's range throws JsonError naming the key. Unknown keys are never looked at.

boost::json::value parse(std::string_view text);
const boost::json::object& object(const boost::json::value& value, std::string_view what);
const boost::json::value& required(const boost::json::object& object, std::string_view key);
// Absent and null both read as absent.
const boost::json::value* optional(const boost::json::object& object, std::string_view key);

const boost::json::object& objectValue(const boost::json::value& value, std::string_view key);
std::string stringValue(const boost::json::value& value, std::string_view key);
bool boolValue(const boost::json::value& value, std::string_view key);
double doubleValue(const boost::json::value& value, std::string_view key);
std::int64_t int64Value(const boost::json::value& value, std::string_view key);
std::uint64_t uint64Value(const boost::json::value& value, std::string_view key);

template <typename Int>
Int integerValue(const boost::json::value& value, std::string_view key) {
    if constexpr (std::is_signed_v<Int>) {
        auto number = int64Value(value, key);
        if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max()) {
            throw JsonError("Number out of range for key \"" + std::string(key) + "\".");
        }
        return static_cast<Int>(number);
    } else {
        auto number = uint64Value(value, key);
        if (number > std::numeric_limits<Int>::max()) {
            throw JsonError("Number out of range for key \"" + std::string(key) + "\".");
        }
        return static_cast<Int>(number);
    }
}

inline std::string requiredString(const boost::json::object& o, std::string_view key) {
    return stringValue(required(o, key), key);
}
inline bool requiredBool(const boost::json::object& o, std::string_view key) {
    return boolValue(required(o, key), key);
}
inline double requiredDouble(const boost::json::object& o, std::string_view key) {
    return doubleValue(required(o, key), key);
}
template <typename Int>
Int requiredInteger(const boost::json::object& o, std::string_view key) {
    return integerValue<Int>(required(o, key), key);
}
inline std::optional<bool> optionalBool(const boost::json::object& o, std::string_view key) {
    auto* value = optional(o, key);
    return value ? std::optional(boolValue(*value, key)) : std::nullopt;
}
inline std::optional<std::string> optionalString(const boost::json::object& o, std::string_view key) {
    auto* value = optional(o, key);
    return value ? std::optional(stringValue(*value, key)) : std::nullopt;
}

// Compact text of a value, as an encoder with default settings writes it.
std::string serialize(const boost::json::value& value);

}  // namespace halvex::json
