#include "app/base/Uuid.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(UuidTest, CanonicalTextInBothCases) {
    auto uuid = parseUuid("a1b2c3d4-e5f6-4789-8abc-def012345678");
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuidText(*uuid), "A1B2C3D4-E5F6-4789-8ABC-DEF012345678");
    EXPECT_EQ(uuidLowerText(*uuid), "a1b2c3d4-e5f6-4789-8abc-def012345678");
    EXPECT_EQ(parseUuid("A1B2C3D4-E5F6-4789-8ABC-DEF012345678"), uuid);
}

TEST(UuidTest, RejectsOtherForms) {
    for (const char* text : {"", "A1B2C3D4E5F647898ABCDEF012345678", "{A1B2C3D4-E5F6-4789-8ABC-DEF012345678}",
                             "A1B2C3D4-E5F6-4789-8ABC-DEF01234567G", "A1B2C3D4-E5F6-4789-8ABC_DEF012345678",
                             "A1B2C3D4-E5F6-4789-8ABC-DEF0123456789"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseUuid(text));
    }
}

TEST(UuidTest, RandomUuidsAreVersion4AndDistinct) {
    auto a = randomUuid();
    auto b = randomUuid();
    EXPECT_NE(a, b);
    EXPECT_EQ(uuidText(a)[14], '4');
    EXPECT_NE(std::string("89AB").find(uuidText(a)[19]), std::string::npos);
}

}  // namespace
}  // namespace halvex
