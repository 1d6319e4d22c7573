/*
 * Holds settings in memory as typed values; a read succeeds only when the stored value has the
 * type asked for.
 */
#pragma once

#include <map>
#include <string>
#include <variant>

#include "app/platform/Settings.h"

namespace halvex::test {

class FakeSettings : public Settings {
  public:
    // The transparent comparator lets find take a string_view without building a string.
    std::map<std::string, std::variant<std::int64_t, bool, std::string>, std::less<>> values;

    std::int64_t integer(std::string_view key) override {
        auto found = values.find(key);
        auto* number = found == values.end() ? nullptr : std::get_if<std::int64_t>(&found->second);
        // A missing key and a value of another type both read as 0, so a stored true gives 0 here.
        return number ? *number : 0;
    }
    std::optional<bool> boolean(std::string_view key) override {
        auto found = values.find(key);
        auto* flag = found == values.end() ? nullptr : std::get_if<bool>(&found->second);
        // Unlike integer, this tells an absent value (nullopt) from a stored false.
        return flag ? std::optional(*flag) : std::nullopt;
    }
    void setInteger(std::string_view key, std::int64_t value) override { values[std::string(key)] = value; }
    void setBool(std::string_view key, bool value) override { values[std::string(key)] = value; }
};

}  // namespace halvex::test
