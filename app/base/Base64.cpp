/*
 * Converts between bytes and Base64 text by moving bits through a small integer, six per digit and
 * eight per byte. Both directions share the two digit strings; decoding inverts them into lookup
 * tables on first use and keeps these for the life of the process. Decoding gives either the
 * complete bytes or nothing.
 */
#include "app/base/Base64.h"

#include <array>

namespace halvex {

namespace {

constexpr std::string_view standardDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlSafeDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view digitsOf(Base64::Alphabet alphabet) {
    return alphabet == Base64::Alphabet::standard ? standardDigits : urlSafeDigits;
}

// The table covers all 256 byte values, with -1 for those outside the alphabet, so decode can
// index it with any character.
std::array<int, 256> valuesOf(std::string_view digits) {
    std::array<int, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        values[static_cast<unsigned char>(digits[i])] = static_cast<int>(i);
    }
    return values;
}

}  // namespace

std::string Base64::encode(ByteView bytes, Alphabet alphabet, Padding padding) {
    auto digits = digitsOf(alphabet);
    std::string out;
    // The exact padded size: 4 digits for each group of 3 bytes, the last one possibly incomplete.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out.push_back(digits[group >> 18 & 63]);
        out.push_back(digits[group >> 12 & 63]);
        out.push_back(digits[group >> 6 & 63]);
        out.push_back(digits[group & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits. The single byte 77 gives the digits 19 and 16,
        // "TQ", and padding adds 3 - 1 = 2 signs: "TQ==".
        std::uint32_t group = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out.push_back(digits[group >> 18 & 63]);
        out.push_back(digits[group >> 12 & 63]);
        if (rest == 2) {
            out.push_back(digits[group >> 6 & 63]);
        }
        if (padding == Padding::required) {
            out.append(3 - rest, '=');
        }
    }
    return out;
}

std::optional<Bytes> Base64::decode(std::string_view text, Alphabet alphabet, Padding padding) {
    static const auto standardValues = valuesOf(standardDigits);
    static const auto urlSafeValues = valuesOf(urlSafeDigits);
    const auto& values = alphabet == Alphabet::standard ? standardValues : urlSafeValues;

    std::size_t length = text.size();
    if (padding == Padding::required) {
        if (length % 4 != 0) {
            return std::nullopt;
        }
        std::size_t pad = 0;
        // At most two signs are removed. A third one stays in the text and fails the table lookup,
        // as does any "=" when padding is none.
        while (pad < 2 && length > 0 && text[length - 1] == '=') {
            --length;
            ++pad;
        }
    }
    // A single leftover digit holds 6 bits, too few for a byte.
    if (length % 4 == 1) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(length / 4 * 3 + 2);
    std::uint32_t group = 0;
    int bits = 0;
    for (std::size_t i = 0; i < length; ++i) {
        int value = values[static_cast<unsigned char>(text[i])];
        if (value < 0) {
            return std::nullopt;
        }
        group = group << 6 | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(group >> bits));
            // Drops the bits just written, so that group holds only the pending ones and can't
            // overflow. For "TQ==", 19 * 64 + 16 = 1232 with 12 bits; 1232 >> 4 is 77 and the 4
            // bits left are zero.
            group &= (1u << bits) - 1;
        }
    }
    // "TR==" would also yield 77 but leaves a 1 here; rejecting it keeps one text per byte
    // sequence.
    if (group != 0) {
        return std::nullopt;
    }
    return out;
}

}  // namespace halvex
