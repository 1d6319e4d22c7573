/*
 * Builds DER elements from the inside out. `encode` puts the tag and length before finished
 * content, and the other functions shape their content and pass it there. Content is not checked,
 * so the caller must supply valid encodings.
 */
#include "app/identity/DER.h"

#include <algorithm>
#include <cstdio>

namespace halvex::DER {

namespace {

constexpr std::uint8_t sequenceTag = 0x30;
constexpr std::uint8_t bitStringTag = 0x03;
constexpr std::uint8_t utcTimeTag = 0x17;
constexpr std::uint8_t generalizedTimeTag = 0x18;
constexpr int firstGeneralizedYear = 2050;

}  // namespace

Bytes encode(std::uint8_t tag, ByteView content) {
    Bytes out{tag};
    auto length = content.size();
    // Short form: a length up to 127 is its own single octet.
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        Bytes octets;
        // Long form, gathered lowest octet first and then reversed: 300 gives 2C 01, is turned to
        // 01 2C and written as 82 01 2C. Stopping at zero leaves no leading zero octet, which DER
        // forbids.
        for (; length != 0; length >>= 8) {
            octets.push_back(static_cast<std::uint8_t>(length & 0xFF));
        }
        std::reverse(octets.begin(), octets.end());
        out.push_back(static_cast<std::uint8_t>(0x80 | octets.size()));
        out.insert(out.end(), octets.begin(), octets.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes sequence(std::initializer_list<ByteView> elements) {
    Bytes content;
    for (auto element : elements) {
        content.insert(content.end(), element.begin(), element.end());
    }
    return encode(sequenceTag, content);
}

Bytes time(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    // Calendar arithmetic on the instant itself: no locale, calendar or time zone of the user takes part.
    auto whole = floor<seconds>(instant);
    // `floor` rounds towards the past, so the time of day stays non-negative even before 1970.
    auto day = floor<days>(whole);
    year_month_day date{day};
    hh_mm_ss clock{whole - day};
    int year = static_cast<int>(date.year());
    char text[32];
    int length = std::snprintf(
        text, sizeof text, "%04d%02u%02u%02d%02d%02dZ", year, static_cast<unsigned>(date.month()),
        static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    auto formatted = asBytes(std::string_view(text, static_cast<std::size_t>(length)));
    if (year < firstGeneralizedYear) {
        // UTCTime has a two-digit year, so the century is cut: 20300102030405Z becomes
        // 300102030405Z.
        return encode(utcTimeTag, formatted.subspan(2));
    }
    return encode(generalizedTimeTag, formatted);
}

Bytes bitString(ByteView bytes) {
    // The first content octet counts the unused bits of the last byte.
    Bytes content{0x00};
    content.insert(content.end(), bytes.begin(), bytes.end());
    return encode(bitStringTag, content);
}

}  // namespace halvex::DER
