#include "app/base/Json.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cmath>

namespace halvex::json {

namespace {

std::string quoted(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

[[noreturn]] void wrongType(std::string_view key, std::string_view expected) {
    throw JsonError("Expected " + std::string(expected) + " for key " + quoted(key) + ".");
}

}  // namespace

boost::json::value parse(std::string_view text) {
    boost::system::error_code error;
    auto value = boost::json::parse(text, error);
    if (error) {
        throw JsonError("The data is not valid JSON: " + error.message() + ".");
    }
    return value;
}

const boost::json::object& object(const boost::json::value& value, std::string_view what) {
    if (!value.is_object()) {
        throw JsonError("Expected an object for " + std::string(what) + ".");
    }
    return value.get_object();
}

const boost::json::value& required(const boost::json::object& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) {
        throw JsonError("No value associated with key " + quoted(key) + ".");
    }
    if (it->value().is_null()) {
        throw JsonError("Expected a value for key " + quoted(key) + " but found null.");
    }
    return it->value();
}

const boost::json::value* optional(const boost::json::object& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->value().is_null()) {
        return nullptr;
    }
    return &it->value();
}

const boost::json::object& objectValue(const boost::json::value& value, std::string_view key) {
    if (!value.is_object()) {
        wrongType(key, "an object");
    }
    return value.get_object();
}

std::string stringValue(const boost::json::value& value, std::string_view key) {
    if (!value.is_string()) {
        wrongType(key, "a string");
    }
    return std::string(value.get_string());
}

bool boolValue(const boost::json::value& value, std::string_view key) {
    if (!value.is_bool()) {
        wrongType(key, "a boolean");
    }
    return value.get_bool();
}

double doubleValue(const boost::json::value& value, std::string_view key) {
    if (value.is_double()) {
        return value.get_double();
    }
    if (value.is_int64()) {
        return static_cast<double>(value.get_int64());
    }
    if (value.is_uint64()) {
        return static_cast<double>(value.get_uint64());
    }
    wrongType(key, "a number");
}

std::int64_t int64Value(const boost::json::value& value, std::string_view key) {
    if (value.is_int64()) {
        return value.get_int64();
    }
    if (value.is_uint64()) {
        throw JsonError("Number out of range for key " + quoted(key) + ".");
    }
    if (value.is_double()) {
        // A whole number written with an exponent or fraction part still counts; 1.5 does not.
        double number = value.get_double();
        if (std::trunc(number) != number) {
            throw JsonError("Expected an integer for key " + quoted(key) + " but found a fractional number.");
        }
        if (number < -9223372036854775808.0 || number >= 9223372036854775808.0) {
            throw JsonError("Number out of range for key " + quoted(key) + ".");
        }
        return static_cast<std::int64_t>(number);
    }
    wrongType(key, "an integer");
}

std::uint64_t uint64Value(const boost::json::value& value, std::string_view key) {
    if (value.is_uint64()) {
        return value.get_uint64();
    }
    if (value.is_int64()) {
        if (value.get_int64() < 0) {
            throw JsonError("Number out of range for key " + quoted(key) + ".");
        }
        return static_cast<std::uint64_t>(value.get_int64());
    }
    if (value.is_double()) {
        double number = value.get_double();
        if (std::trunc(number) != number) {
            throw JsonError("Expected an integer for key " + quoted(key) + " but found a fractional number.");
        }
        if (number < 0 || number >= 18446744073709551616.0) {
            throw JsonError("Number out of range for key " + quoted(key) + ".");
        }
        return static_cast<std::uint64_t>(number);
    }
    wrongType(key, "an integer");
}

std::string serialize(const boost::json::value& value) {
    return boost::json::serialize(value);
}

}  // namespace halvex::json
