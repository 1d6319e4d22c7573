/*
 * Checks the codes and passwords of guest access: how random bytes become characters of the
 * alphabet, which passwords are allowed, and how a typed code is brought to the form that is
 * compared.
 */
#include "app/session/GuestAccess.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace halvex {
namespace {

TEST(GuestAccessTest, RandomTextUsesTheAlphabet) {
    auto code = GuestAccess::random(12);
    EXPECT_EQ(code.size(), 12u);
    EXPECT_EQ(code.find_first_not_of(GuestAccess::alphabet), std::string::npos);
    EXPECT_NE(GuestAccess::random(16), GuestAccess::random(16));
}

TEST(GuestAccessTest, BytesMapThroughTheirLowestFiveBits) {
    // byte & 31 indexes the 32 characters: 0xFF and 0x1F give 31, "7"; 0x20 and 0x00 give 0, "A";
    // 0x41 gives 1, "B". Each character answers to 8 of the 256 byte values, so none is favoured.
    EXPECT_EQ(GuestAccess::characters(Bytes{0xFF, 0x20, 0x00, 0x1F, 0x41}), "7AA7B");
}

TEST(GuestAccessTest, ValidPassword) {
    struct Case {
        std::string password;
        bool valid;
    };
    std::string twoByte;
    for (int i = 0; i < 33; ++i) {
        twoByte += "é";
    }
    std::string emoji;
    for (int i = 0; i < 8; ++i) {
        emoji += "👍🏽";  // one character of eight bytes
    }
    // The lower limit counts characters as seen and the upper one counts bytes: at least 8 and at
    // most 64. 33 times "é" is 66 bytes, too long; four "e" with a combining accent and "abc" are
    // 7 characters, too short, though 15 bytes. Blank or invalid UTF-8 text fails as well.
    std::vector<Case> cases{
        {"abcdefg", false},
        {"abcdefgh", true},
        {"        ", false},
        {" \n\t \n\t \n ", false},
        {" abcdefg", true},
        {twoByte, false},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"ééééééé", false},
        {"éééééééé", true},
        // Eight user-perceived characters in 64 bytes.
        {emoji, true},
        {"e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81"
         "abc",
         false},
        {"\xFF\xFE"
         "abcdefgh",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(GuestAccess::validPassword(c.password), c.valid);
    }
}

TEST(GuestAccessTest, ACodeTypedAsShownIsTheCode) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"5IZVBFYHPIC2", "5IZVBFYHPIC2"},
        {"5IZV BFYH PIC2", "5IZVBFYHPIC2"},
        {"5izv-bfyh-pic2", "5IZVBFYHPIC2"},
        {" 5izv\tBFYH\npic2 ", "5IZVBFYHPIC2"},
        // Anything else stays for the comparison to refuse.
        {"5IZV_BFYH+PIC2", "5IZV_BFYH+PIC2"},
        {"", ""},
    };
    for (const auto& [typed, code] : cases) {
        EXPECT_EQ(GuestAccess::typedCode(typed), code) << typed;
    }
}

}  // namespace
}  // namespace halvex
