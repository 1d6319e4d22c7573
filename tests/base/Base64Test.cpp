#include "app/base/Base64.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

using A = Base64::Alphabet;
using P = Base64::Padding;

TEST(Base64Test, EncodesRfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(Base64::encode(asBytes(plain)), encoded);
        auto decoded = Base64::decode(encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(asText(*decoded), plain);
    }
}

TEST(Base64Test, AlphabetsAndPadding) {
    Bytes bytes{0xFB, 0xFF, 0xBF};
    EXPECT_EQ(Base64::encode(bytes), "+/+/");
    EXPECT_EQ(Base64::encode(bytes, A::urlSafe), "-_-_");
    EXPECT_EQ(Base64::encode(Bytes{0xFF}, A::urlSafe, P::none), "_w");
    EXPECT_EQ(Base64::decode("_w", A::urlSafe, P::none), Bytes{0xFF});
    EXPECT_EQ(Base64::decode("-_-_", A::urlSafe), bytes);
}

TEST(Base64Test, DecodingIsStrict) {
    const std::tuple<const char*, A, P> rejected[] = {
        {"Zg", A::standard, P::required},    // padding missing
        {"Zg==", A::standard, P::none},      // padding where none is allowed
        {"Zh==", A::standard, P::required},  // non-zero bits after the last byte
        {"Zm9v YmFy", A::standard, P::required},
        {"Zm9\nv", A::standard, P::none},
        {"-_-_", A::standard, P::required},
        {"+/+/", A::urlSafe, P::required},
        {"Z", A::standard, P::none},
        {"Zg=a", A::standard, P::required},
        {"=Zg=", A::standard, P::required},
        {"Zg===", A::standard, P::required},
    };
    for (auto [text, alphabet, padding] : rejected) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Base64::decode(text, alphabet, padding));
    }
}

}  // namespace
}  // namespace halvex
