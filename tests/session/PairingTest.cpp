/*
 * Checks the pairing code, the text form of a 32-byte fingerprint and a 32-byte secret, and the
 * comparison of secrets. code() and fromCode() must undo each other; fromCode() forgives white
 * space and the standard Base64 alphabet but refuses padding, wrong lengths and stray characters
 * with one fixed error.
 */
#include "app/session/Pairing.h"

#include <gtest/gtest.h>

#include "app/base/RemoteError.h"
#include "app/session/EqualSecret.h"

namespace halvex {
namespace {

// Steps of 37 modulo 256: from 200 come 200, 237, 18. As 37 is odd, 32 bytes in a row are all
// different.
Bytes sequence(std::size_t count, std::uint8_t start) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(start + i * 37);
    }
    return bytes;
}

// True only for the invalidPairing kind with this exact text; a code that is accepted or another
// RemoteError gives false, and other exceptions escape.
bool rejected(std::string_view code) {
    try {
        Pairing::fromCode(code);
    } catch (const RemoteError& e) {
        return e.kind() == RemoteError::Kind::invalidPairing &&
               std::string(e.what()) == "O código de pareamento é inválido ou foi renovado.";
    }
    return false;
}

TEST(PairingTest, CodeIsUrlSafeAndParsesBack) {
    // Bytes chosen so that the standard alphabet would need both "+" and "/".
    Pairing pairing{Bytes(32, 0xFB), Bytes(32, 0xFF)};
    auto code = pairing.code();
    // 64 bytes are 512 bits, at 6 bits a character 85.3, so 86 without padding.
    EXPECT_EQ(code.size(), 86u);
    EXPECT_EQ(code.find_first_of("+/="), std::string::npos);
    EXPECT_NE(code.find_first_of("-_"), std::string::npos);
    EXPECT_EQ(Pairing::fromCode(code), pairing);
}

TEST(PairingTest, FromFingerprintDrawsAFreshSecret) {
    auto first = Pairing::fromFingerprint(sequence(32, 1));
    auto second = Pairing::fromFingerprint(sequence(32, 1));
    EXPECT_EQ(first.fingerprint, sequence(32, 1));
    EXPECT_EQ(first.secret.size(), 32u);
    EXPECT_NE(first.secret, second.secret);
    EXPECT_EQ(Pairing::fromCode(first.code()), first);
}

TEST(PairingTest, ParsingToleratesWhitespaceAndTheStandardAlphabet) {
    Pairing pairing{sequence(32, 3), sequence(32, 200)};
    auto code = pairing.code();
    std::string spaced;
    for (std::size_t i = 0; i < code.size(); ++i) {
        spaced += code[i];
        if (i % 9 == 4) {
            spaced += i % 2 ? " " : "\n\t";
        }
    }
    EXPECT_EQ(Pairing::fromCode(" " + spaced + "\r\n"), pairing);
    std::string standard = code;
    std::replace(standard.begin(), standard.end(), '-', '+');
    std::replace(standard.begin(), standard.end(), '_', '/');
    EXPECT_EQ(Pairing::fromCode(standard), pairing);
}

TEST(PairingTest, RejectsWhatIsNotACode) {
    auto code = Pairing{sequence(32, 3), sequence(32, 9)}.code();
    // 88 characters is the correct padded length, and padding is refused even so.
    EXPECT_TRUE(rejected(code + "=="));
    EXPECT_TRUE(rejected(code.substr(1)));
    EXPECT_TRUE(rejected(code + "A"));
    EXPECT_TRUE(rejected(""));
    // The last character carries four bits that must be zero; "B" sets one of them.
    EXPECT_TRUE(rejected(code.substr(0, 85) + "B"));
    EXPECT_TRUE(rejected(code.substr(0, 85) + "!"));
    // Keeps the length at 86, so the length alone cannot give it away.
    EXPECT_TRUE(rejected(code.substr(0, 40) + "=" + code.substr(41)));
}

TEST(EqualSecretTest, ComparesWholeStrings) {
    Bytes a(32, 5);
    Bytes b = a;
    // One bit in the last byte, which a comparison that stops early would miss.
    b[31] ^= 1;
    EXPECT_TRUE(equalSecret(Bytes{}, Bytes{}));
    EXPECT_TRUE(equalSecret(a, a));
    EXPECT_FALSE(equalSecret(a, b));
    EXPECT_FALSE(equalSecret(Bytes(31, 5), a));
}

}  // namespace
}  // namespace halvex
