/*
 * Converts UUIDs between their 16 bytes and hyphenated text of 36 characters, and makes random
 * ones. Both writers share one routine and differ only in the digit table; the parser takes either
 * case, so it reads back what either writer produces.
 */
#include "app/base/Uuid.h"

#include <cctype>

#include "app/base/SecureRandom.h"

namespace halvex {

namespace {

std::string text(const Uuid& uuid, const char* digits) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // Hyphens precede bytes 4, 6, 8 and 10, which puts them at text positions 8, 13, 18 and
        // 23, where parseUuid expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(digits[uuid.data[i] >> 4]);
        out.push_back(digits[uuid.data[i] & 0x0F]);
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string uuidText(const Uuid& uuid) {
    return text(uuid, "0123456789ABCDEF");
}

std::string uuidLowerText(const Uuid& uuid) {
    return text(uuid, "0123456789abcdef");
}

std::optional<Uuid> parseUuid(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Uuid uuid{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        int high = hexValue(text[i]);
        // Reading i + 1 stays in range: between hyphens the digits come in even groups, so the
        // last pair is at 34 and 35.
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        uuid.data[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return uuid;
}

Uuid randomUuid() {
    auto bytes = secureRandom(16);
    Uuid uuid{};
    std::copy(bytes.begin(), bytes.end(), uuid.begin());
    // Version 4 goes in the high half of byte 6 and the variant in the top two bits of byte 8:
    // 0xFF becomes 0x4F and 0xBF.
    uuid.data[6] = static_cast<std::uint8_t>((uuid.data[6] & 0x0F) | 0x40);
    uuid.data[8] = static_cast<std::uint8_t>((uuid.data[8] & 0x3F) | 0x80);
    return uuid;
}

}  // namespace halvex
