/*
 * Parses JSON text into Boost.JSON values and reads typed fields out of them, with JsonError for
 * each mismatch. Parsing drives a handler that pushes finished values on a stack, from which the
 * root is taken at the end. The lookup functions decide whether a key is present; the value
 * functions then check the type and use the key only for the message. Numbers arrive as int64,
 * uint64 or double depending on how they were written, so the numeric readers convert between
 * these kinds.
 */
#include "app/base/Json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_stack.hpp>

#include <charconv>
#include <cmath>

namespace halvex::json {

namespace {

std::string quoted(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

// Being noreturn, it can stand as the last statement of the value functions without a return after
// it.
[[noreturn]] void wrongType(std::string_view key, std::string_view expected) {
    throw JsonError("Expected " + std::string(expected) + " for key " + quoted(key) + ".");
}

// Builds values like the library's own parser, except that fractional numbers are converted from their
// text with correct rounding, so that what the serializer writes reads back as the same double.
struct PreciseHandler {
    // basic_parser requires these limits of its handler and reports an error when an input exceeds
    // one.
    static constexpr std::size_t max_object_size = boost::json::object::max_size();
    static constexpr std::size_t max_array_size = boost::json::array::max_size();
    static constexpr std::size_t max_key_size = boost::json::string::max_size();
    static constexpr std::size_t max_string_size = boost::json::string::max_size();

    // Holds finished values and keys until the enclosing array or object ends and gathers them
    // into one.
    boost::json::value_stack stack;
    // Text of the number being read, which may come in several parts; empty between numbers.
    std::string number;

    bool on_document_begin(boost::system::error_code&) {
        stack.reset();
        return true;
    }
    bool on_document_end(boost::system::error_code&) { return true; }
    bool on_object_begin(boost::system::error_code&) { return true; }
    bool on_object_end(std::size_t n, boost::system::error_code&) {
        // Takes the last n key and value pairs off the stack and leaves one object in their place.
        stack.push_object(n);
        return true;
    }
    bool on_array_begin(boost::system::error_code&) { return true; }
    bool on_array_end(std::size_t n, boost::system::error_code&) {
        stack.push_array(n);
        return true;
    }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        // The characters wait on the stack until push_key or push_string joins the last part to
        // them.
        stack.push_chars(s);
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        stack.push_key(s);
        return true;
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        stack.push_chars(s);
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        stack.push_string(s);
        return true;
    }
    bool on_number_part(boost::json::string_view s, boost::system::error_code&) {
        number.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, boost::json::string_view, boost::system::error_code&) {
        // An integer needs no text, but parts collected so far must go, or the next double would
        // start with this number's digits.
        number.clear();
        stack.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::system::error_code&) {
        number.clear();
        stack.push_uint64(u);
        return true;
    }
    bool on_double(double d, boost::json::string_view s, boost::system::error_code&) {
        // s is only the last part, so it completes the collected text before the conversion.
        number.append(s.data(), s.size());
        double exact = d;
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), exact);
        number.clear();
        // When from_chars reports an error, as for a number outside the range of double, the
        // parser's own approximation d is kept.
        stack.push_double(error == std::errc() ? exact : d);
        return true;
    }
    bool on_bool(bool b, boost::system::error_code&) {
        stack.push_bool(b);
        return true;
    }
    bool on_null(boost::system::error_code&) {
        stack.push_null();
        return true;
    }
    // Comments are syntax errors under the default options that parse uses; basic_parser still
    // needs both callbacks to compile.
    bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }
};

}  // namespace

boost::json::value parse(std::string_view text) {
    boost::json::basic_parser<PreciseHandler> parser(boost::json::parse_options{});
    boost::system::error_code error;
    // false says that no more input follows, so text that stops in the middle of a value is an
    // error instead of a pause.
    parser.write_some(false, text.data(), text.size(), error);
    if (error) {
        throw JsonError("The data is not valid JSON: " + error.message() + ".");
    }
    return parser.handler().stack.release();
}


// The result refers into value, so a parsed document must be kept for as long as its object is
// read.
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
    // A null is refused with a text of its own, so that the message tells it from a missing key.
    if (it->value().is_null()) {
        throw JsonError("Expected a value for key " + quoted(key) + " but found null.");
    }
    return it->value();
}

// Treats null like a missing key and returns nullptr for both. Otherwise the pointer leads into
// object and is valid only while that stays alive and unchanged.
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

// Accepts integers as well, since the parser stores 3 as int64 and not as double. Integers beyond
// 2^53 may be rounded.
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
    // The parser produces uint64 only for numbers above the int64 maximum, so such a number can't
    // fit.
    if (value.is_uint64()) {
        throw JsonError("Number out of range for key " + quoted(key) + ".");
    }
    if (value.is_double()) {
        // A whole number written with an exponent or fraction part still counts; 1.5 does not.
        double number = value.get_double();
        // 1e3 passes as 1000. NaN differs from itself and fails here, while an infinity passes and
        // is stopped by the range test.
        if (std::trunc(number) != number) {
            throw JsonError("Expected an integer for key " + quoted(key) + " but found a fractional number.");
        }
        // -2^63 is a valid int64 and exact as a double, hence the inclusive lower bound. The
        // maximum, 2^63 - 1, has no exact double, so the upper bound is 2^63 itself, excluded.
        // Converting a double outside this range would be undefined behaviour.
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
    // The usual case for parsed data: 5 is stored as int64, and uint64 appears only above the
    // int64 maximum.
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
        // The bound is 2^64, excluded for the same reason as in int64Value. Negative zero isn't
        // less than 0 and becomes 0.
        if (number < 0 || number >= 18446744073709551616.0) {
            throw JsonError("Number out of range for key " + quoted(key) + ".");
        }
        return static_cast<std::uint64_t>(number);
    }
    wrongType(key, "an integer");
}

// Boost writes the double 1000 as 1E3, so it parses as a double again; int64Value and uint64Value
// still accept it as a whole number.
std::string serialize(const boost::json::value& value) {
    return boost::json::serialize(value);
}

}  // namespace halvex::json
