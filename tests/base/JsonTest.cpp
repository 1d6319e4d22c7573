#include "app/base/Json.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

std::string errorOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const JsonError& e) {
        return e.what();
    }
    return "";
}

TEST(JsonTest, StrictReadersNameTheProblem) {
    auto document = json::parse(R"({"s":"text","i":5,"f":1.5,"big":18446744073709551615,"b":true,"n":null})");
    const auto& o = json::object(document, "the document");
    EXPECT_EQ(json::requiredString(o, "s"), "text");
    EXPECT_EQ(json::requiredInteger<std::int64_t>(o, "i"), 5);
    EXPECT_EQ(json::requiredDouble(o, "i"), 5.0);
    EXPECT_FALSE(json::optionalBool(o, "n"));
    EXPECT_FALSE(json::optionalBool(o, "absent"));
    EXPECT_EQ(json::optionalBool(o, "b"), true);

    EXPECT_EQ(errorOf([&] { json::requiredString(o, "absent"); }),
              "No value associated with key \"absent\".");
    EXPECT_EQ(errorOf([&] { json::requiredString(o, "i"); }), "Expected a string for key \"i\".");
    EXPECT_EQ(errorOf([&] { json::requiredInteger<int>(o, "f"); }),
              "Expected an integer for key \"f\" but found a fractional number.");
    EXPECT_EQ(errorOf([&] { json::requiredInteger<std::int64_t>(o, "big"); }),
              "Number out of range for key \"big\".");
    EXPECT_EQ(errorOf([&] { json::requiredInteger<std::uint8_t>(o, "i"); }), "");
    EXPECT_EQ(json::requiredInteger<std::uint64_t>(o, "big"), 18446744073709551615ull);
    EXPECT_FALSE(errorOf([&] { json::requiredBool(o, "n"); }).empty());
    EXPECT_FALSE(errorOf([&] { json::parse("{\"a\":"); }).empty());
    EXPECT_FALSE(errorOf([&] { json::object(json::parse("[1]"), "a list"); }).empty());
}

TEST(JsonTest, IntegerRanges) {
    auto document = json::parse(R"({"m":-129,"x":256,"neg":-1,"e":1e3})");
    const auto& o = document.get_object();
    EXPECT_FALSE(errorOf([&] { json::requiredInteger<std::int8_t>(o, "m"); }).empty());
    EXPECT_FALSE(errorOf([&] { json::requiredInteger<std::uint8_t>(o, "x"); }).empty());
    EXPECT_FALSE(errorOf([&] { json::requiredInteger<std::uint32_t>(o, "neg"); }).empty());
    EXPECT_EQ(json::requiredInteger<std::int16_t>(o, "e"), 1000);
}

}  // namespace
}  // namespace halvex
