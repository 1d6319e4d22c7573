#include "app/input/Utf16Text.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <memory>

namespace halvex {

std::u16string utf16(std::string_view utf8) {
    std::u16string units(utf8.size(), u'\0');
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(units.data()), static_cast<std::int32_t>(units.size()),
                         &length, utf8.data(), static_cast<std::int32_t>(utf8.size()), 0xFFFD, nullptr,
                         &status);
    units.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return units;
}

std::u16string withoutInvalidUnits(std::u16string_view units) {
    std::u16string result;
    result.reserve(units.size());
    std::size_t i = 0;
    while (i < units.size()) {
        char16_t unit = units[i];
        if (U16_IS_LEAD(unit) && i + 1 < units.size() && U16_IS_TRAIL(units[i + 1])) {
            result.append(units.substr(i, 2));
            i += 2;
            continue;
        }
        result.push_back(U16_IS_SURROGATE(unit) ? u'\uFFFD' : unit);
        ++i;
    }
    return result;
}

std::u32string scalars(std::u16string_view units) {
    std::u32string result;
    std::size_t i = 0;
    while (i < units.size()) {
        UChar32 scalar;
        U16_NEXT(units.data(), i, units.size(), scalar);
        result.push_back(U_IS_SURROGATE(scalar) ? U'\uFFFD' : static_cast<char32_t>(scalar));
    }
    return result;
}

std::vector<std::u16string_view> graphemes(std::u16string_view text) {
    std::vector<std::u16string_view> result;
    if (text.empty()) {
        return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
        ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.data()),
                  static_cast<std::int32_t>(text.size()), &status),
        &ubrk_close);
    if (U_FAILURE(status)) {
        // Without break data every code point stands alone.
        for (std::size_t i = 0; i < text.size();) {
            std::size_t width = U16_IS_LEAD(text[i]) && i + 1 < text.size() ? 2 : 1;
            result.push_back(text.substr(i, width));
            i += width;
        }
        return result;
    }
    std::int32_t start = ubrk_first(breaks.get());
    for (std::int32_t end = ubrk_next(breaks.get()); end != UBRK_DONE; end = ubrk_next(breaks.get())) {
        result.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        start = end;
    }
    return result;
}

bool hasControlScalar(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        UChar32 scalar;
        U16_NEXT(text.data(), i, text.size(), scalar);
        auto category = u_charType(scalar);
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) {
            return true;
        }
    }
    return false;
}

}  // namespace halvex
