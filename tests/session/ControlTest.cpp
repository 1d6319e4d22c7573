/*
 * Checks the JSON text of control messages in both directions: that values survive encoding and
 * decoding, that the encoded text has a fixed shape, and which deviations the decoder tolerates or
 * refuses. The tests reach the decoder through decode(), which views text as bytes, and
 * decodeError(), which turns a JsonError into its message.
 */
#include "app/session/Control.h"

#include <gtest/gtest.h>

#include "app/base/Json.h"

namespace halvex {
namespace {

Control decode(std::string_view text) {
    return Control::decode(asBytes(text));
}

// "" means that the text was accepted, so a rejection is seen only if its error carries a message.
// Other exception types pass through and fail the test.
std::string decodeError(std::string_view text) {
    try {
        decode(text);
    } catch (const JsonError& e) {
        return e.what();
    }
    return "";
}

const Uuid transfer = *parseUuid("0F0E0D0C-0B0A-4908-8706-050403020100");

TEST(ControlTest, EveryCaseRoundTrips) {
    // The lowest 32-bit scroll is written as -2147483647 - 1 because the literal 2147483648 does
    // not fit an int.
    std::vector<Control> cases{
        {Control::Display{1920, 1080, true, false, true}},
        {Control::Display{800, 600, std::nullopt, std::nullopt, std::nullopt}},
        {Control::Viewport{1366, 1024}},
        {Control::Pointer{0.25, 0.75, PointerPhase::secondaryUp}},
        {Control::Scroll{-2147483647 - 1, 2147483647}},
        {Control::Key{65535, 255, true, false}},
        {Control::Text{"Olá, mundo!\n\"aspas\""}},
        {Control::ReleaseInput{}},
        {Control::Microphone{true}},
        {Control::MicrophoneAvailable{false}},
        {Control::RequestClipboard{}},
        {Control::Clipboard{""}},
        {Control::FilesReady{}},
        {Control::Offer{FileOffer{transfer, "relatório.pdf", 1073741824}}},
        {Control::FileProgress{transfer, 131036}},
        {Control::Result{transfer, FileResult::cancelled}},
        {Control::End{"O iPad enviou dados inválidos."}},
    };
    for (const auto& message : cases) {
        auto text = message.encode();
        SCOPED_TRACE(text);
        EXPECT_EQ(decode(text), message);
        // The text case holds a real line break, which must leave as an escape: one message stays
        // one line.
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
}

TEST(ControlTest, EncodesTheWireForm) {
    auto form = [](const Control& message) { return json::parse(message.encode()); };
    // A case with one unnamed value puts it under "_0", and a case without values is an empty
    // object; neither is shortened to a bare value or name.
    EXPECT_EQ(form({Control::End{"fim"}}), json::parse(R"({"end":{"_0":"fim"}})"));
    EXPECT_EQ(form({Control::ReleaseInput{}}), json::parse(R"({"releaseInput":{}})"));
    EXPECT_EQ(form({Control::Pointer{1.5, 2, PointerPhase::doubleDown}}),
              json::parse(R"({"pointer":{"x":1.5,"y":2.0,"phase":"doubleDown"}})"));
    EXPECT_EQ(
        form({Control::Offer{FileOffer{transfer, "a", 3}}}),
        json::parse(
            R"({"fileOffer":{"_0":{"id":"0F0E0D0C-0B0A-4908-8706-050403020100","name":"a","size":3}}})"));
    // Absent optionals are left out, never written as null.
    Control display{Control::Display{10, 20, false, std::nullopt, std::nullopt}};
    EXPECT_EQ(display.encode().find("fitted"), std::string::npos);
    // false is a value and is written; only an absent optional drops its key.
    EXPECT_EQ(form(display),
              json::parse(R"({"display":{"width":10,"height":20,"viewportSupported":false}})"));
}

TEST(ControlTest, AcceptsWhatAStrictReaderAllows) {
    EXPECT_EQ(decode(R"({"releaseInput":{}})"), Control{Control::ReleaseInput{}});
    // Keys the decoder does not know are skipped at both levels; only known cases count towards
    // the one that is allowed.
    EXPECT_EQ(decode(R"({"pointer":{"x":1,"y":2,"phase":"move"},"unknown":5})"),
              (Control{Control::Pointer{1, 2, PointerPhase::move}}));
    EXPECT_EQ(decode(R"({"scroll":{"x":3,"y":-4,"extra":[1]}})"), (Control{Control::Scroll{3, -4}}));
    EXPECT_EQ(decode(R"({"display":{"width":1,"height":2,"fitted":null}})"),
              (Control{Control::Display{1, 2, std::nullopt, std::nullopt, std::nullopt}}));
    EXPECT_EQ(decode(R"({"fileResult":{"id":"0f0e0d0c-0b0a-4908-8706-050403020100","result":"saved"}})"),
              (Control{Control::Result{transfer, FileResult::saved}}));
    // 1.0 and 2e1 are whole numbers, 1 and 20, so they pass for integers; 1.5 does not, as the
    // next test shows.
    EXPECT_EQ(decode(R"({"viewport":{"width":1.0,"height":2e1}})"), (Control{Control::Viewport{1, 20}}));
}

TEST(ControlTest, RejectsMalformedMessages) {
    const std::string keys = "Invalid number of keys found, expected one.";
    // Counts known cases: two here, none in {} and none in {"other":{}}, so all three give the
    // same error.
    EXPECT_EQ(decodeError(R"({"pointer":{"x":1,"y":2,"phase":"move"},"scroll":{"x":1,"y":1}})"), keys);
    EXPECT_EQ(decodeError("{}"), keys);
    EXPECT_EQ(decodeError(R"({"other":{}})"), keys);
    // Among the rules broken: a modifier of 256 is one above 255, a scroll of 2147483648 one above
    // the 32-bit maximum and an offset of 9223372036854775808 one above the 64-bit one. Result
    // names are matched by case, required fields cannot be missing or null, and 1 is no boolean.
    const char* rejected[] = {
        "",
        "[]",
        "null",
        R"({"releaseInput":null})",
        R"({"releaseInput":[]})",
        R"({"key":{"hid":4,"modifiers":256,"down":true,"repeatKey":false}})",
        R"({"key":{"hid":70000,"modifiers":0,"down":true,"repeatKey":false}})",
        R"({"key":{"hid":-1,"modifiers":0,"down":true,"repeatKey":false}})",
        R"({"key":{"hid":4,"modifiers":0,"down":1,"repeatKey":false}})",
        R"({"key":{"hid":4,"modifiers":0,"down":true}})",
        R"({"scroll":{"x":2147483648,"y":0}})",
        R"({"scroll":{"x":1.5,"y":0}})",
        R"({"pointer":{"x":1,"y":2,"phase":"hover"}})",
        R"({"pointer":{"x":"1","y":2,"phase":"move"}})",
        R"({"fileResult":{"id":"0F0E0D0C-0B0A-4908-8706-050403020100","result":"Saved"}})",
        R"({"fileProgress":{"id":"not-a-uuid","offset":0}})",
        R"({"fileProgress":{"id":"0F0E0D0C-0B0A-4908-8706-050403020100","offset":9223372036854775808}})",
        R"({"fileOffer":{"_0":{"id":"0F0E0D0C-0B0A-4908-8706-050403020100","name":"a"}}})",
        R"({"text":{"_0":null}})",
        R"({"text":{}})",
        R"({"microphone":{"enabled":"yes"}})",
        R"({"display":{"width":1,"height":2,"files":"no"}})",
    };
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeError(text).empty());
    }
}

TEST(ControlTest, DecodesIntegerBounds) {
    EXPECT_EQ(decode(R"({"key":{"hid":65535,"modifiers":255,"down":false,"repeatKey":true}})"),
              (Control{Control::Key{65535, 255, false, true}}));
    // The decoder checks an offset's type and not its sense: the whole signed 64-bit range passes,
    // negative values too, so whoever uses the offset must check it.
    EXPECT_EQ(
        decode(
            R"({"fileProgress":{"id":"0F0E0D0C-0B0A-4908-8706-050403020100","offset":-9223372036854775808}})"),
        (Control{Control::FileProgress{transfer, INT64_MIN}}));
}

}  // namespace
}  // namespace halvex
