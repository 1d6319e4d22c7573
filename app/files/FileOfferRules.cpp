/*
 * Screens file offers by size and name, and builds a substitute when a name is already taken. The
 * limits count UTF-8 bytes, while shortening goes by graphemes, so a stem passes through UTF-16
 * and back one character at a time. No state is kept between calls.
 */
#include "app/files/FileOfferRules.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "app/input/Utf16Text.h"

namespace halvex {

namespace {

constexpr std::size_t stemCharacters = 96;
constexpr std::size_t longestExtension = 64;
constexpr std::size_t uniqueDigits = 8;

bool isAllowedName(std::string_view name) {
    if (name.empty() || name.size() > longestFileName || name.front() == '.') {
        return false;
    }
    auto length = static_cast<std::int32_t>(name.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 scalar;
        // Moves `i` past the whole sequence, hence the loop without an increment, and yields a
        // negative scalar for malformed UTF-8.
        U8_NEXT(name.data(), i, length, scalar);
        if (scalar < 0 || scalar == '/' || scalar == '\\') {
            return false;
        }
        auto category = u_charType(scalar);
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) {
            return false;
        }
    }
    return true;
}

std::string utf8(std::u16string_view units) {
    // Three bytes per unit is the worst case: a surrogate pair takes two units but only four
    // bytes.
    std::string text(units.size() * 3, '\0');
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(text.data(), static_cast<std::int32_t>(text.size()), &length,
                       reinterpret_cast<const UChar*>(units.data()), static_cast<std::int32_t>(units.size()),
                       0xFFFD, nullptr, &status);
    text.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return text;
}

}  // namespace

bool isAcceptable(const FileOffer& offer) {
    return offer.size >= 0 && offer.size <= largestFileSize && isAllowedName(offer.name);
}

std::string fallbackName(std::string_view name, const Uuid& unique) {
    auto dot = name.rfind('.');
    // "a.tar.gz" splits into "a.tar" and "gz"; ".profile" and "name." count as having no
    // extension.
    bool hasExtension = dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
    auto stem = hasExtension ? name.substr(0, dot) : name;
    auto extension = hasExtension ? name.substr(dot + 1) : std::string_view();
    std::string suffix = " " + uuidText(unique).substr(0, uniqueDigits);
    if (!extension.empty() && extension.size() <= longestExtension) {
        suffix += "." + std::string(extension);
    }
    std::string cut;
    auto units = utf16(stem);
    auto characters = graphemes(units);
    for (std::size_t i = 0; i < characters.size() && i < stemCharacters; ++i) {
        auto next = utf8(characters[i]);
        // The suffix is counted first: " 1a2b3c4d.pdf" takes 13 bytes and leaves 242 for the stem.
        if (cut.size() + next.size() + suffix.size() > longestFileName) {
            break;
        }
        cut += next;
    }
    return cut + suffix;
}

}  // namespace halvex
