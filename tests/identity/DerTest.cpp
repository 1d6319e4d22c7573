#include "app/identity/DER.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>

namespace halvex {
namespace {

using namespace std::chrono;

Bytes lengthOctets(std::size_t contentSize) {
    auto element = DER::encode(0x04, Bytes(contentSize, 0xAB));
    return Bytes(element.begin() + 1, element.end() - static_cast<std::ptrdiff_t>(contentSize));
}

system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

Bytes timeElement(std::uint8_t tag, std::string_view text) {
    Bytes element{tag, static_cast<std::uint8_t>(text.size())};
    element.insert(element.end(), text.begin(), text.end());
    return element;
}

TEST(DerTest, LengthsAreMinimalDefinite) {
    struct Case {
        std::size_t size;
        Bytes octets;
    };
    for (const auto& c : std::initializer_list<Case>{{0, {0x00}},
                                                     {127, {0x7F}},
                                                     {128, {0x81, 0x80}},
                                                     {255, {0x81, 0xFF}},
                                                     {256, {0x82, 0x01, 0x00}},
                                                     {300, {0x82, 0x01, 0x2C}},
                                                     {65536, {0x83, 0x01, 0x00, 0x00}},
                                                     {70000, {0x83, 0x01, 0x11, 0x70}}}) {
        EXPECT_EQ(lengthOctets(c.size), c.octets) << c.size;
    }
    EXPECT_EQ(DER::encode(0x04, Bytes{}), (Bytes{0x04, 0x00}));
    auto element = DER::encode(0x0C, Bytes{1, 2, 3});
    EXPECT_EQ(element, (Bytes{0x0C, 0x03, 1, 2, 3}));
}

TEST(DerTest, SequenceConcatenatesItsElements) {
    EXPECT_EQ(DER::sequence({Bytes{0x02, 0x01, 0x05}, Bytes{0x01, 0x01, 0xFF}}),
              (Bytes{0x30, 0x06, 0x02, 0x01, 0x05, 0x01, 0x01, 0xFF}));
    EXPECT_EQ(DER::sequence({}), (Bytes{0x30, 0x00}));
}

TEST(DerTest, BitStringHasNoUnusedBits) {
    Bytes key(65, 0x04);
    auto element = DER::bitString(key);
    ASSERT_EQ(element.size(), 3u + 65u);
    EXPECT_EQ(Bytes(element.begin(), element.begin() + 3), (Bytes{0x03, 0x42, 0x00}));
    EXPECT_EQ(Bytes(element.begin() + 3, element.end()), key);
}

TEST(DerTest, TimeSwitchesToGeneralizedTimeIn2050) {
    EXPECT_EQ(DER::time(utc(2049, 12, 31, 23, 59, 59)), timeElement(0x17, "491231235959Z"));
    EXPECT_EQ(DER::time(utc(2050, 1, 1, 0, 0, 0)), timeElement(0x18, "20500101000000Z"));
    EXPECT_EQ(DER::time(utc(2031, 3, 4, 5, 6, 7) + milliseconds(999)), timeElement(0x17, "310304050607Z"));
    EXPECT_EQ(DER::time(utc(1999, 7, 8, 9, 10, 11)), timeElement(0x17, "990708091011Z"));
}

TEST(DerTest, TimeIgnoresTheUsersZoneAndLocale) {
    auto instant = utc(2031, 3, 4, 23, 30, 0);
    auto before = DER::time(instant);
    const char* zone = std::getenv("TZ");
    std::string savedZone = zone ? zone : "";
    std::string savedLocale = std::setlocale(LC_ALL, nullptr);
    // Fourteen hours east of UTC: the local date is already the next day.
    setenv("TZ", "KIR-14", 1);
    tzset();
    std::setlocale(LC_ALL, "C.UTF-8");
    auto after = DER::time(instant);
    zone ? setenv("TZ", savedZone.c_str(), 1) : unsetenv("TZ");
    tzset();
    std::setlocale(LC_ALL, savedLocale.c_str());
    EXPECT_EQ(before, after);
    EXPECT_EQ(after, timeElement(0x17, "310304233000Z"));
}

}  // namespace
}  // namespace halvex
