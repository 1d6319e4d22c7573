/*
 * Generates access text from random bytes, normalizes typed codes and checks passwords. Generation
 * maps each byte to one alphabet character. Password checks first limit the bytes, then convert to
 * UTF-16 so that ICU can count characters and detect blank text; a failed conversion or count
 * makes the password invalid.
 */
#include "app/session/GuestAccess.h"

#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include <cctype>
#include <memory>
#include <optional>

#include "app/base/RemoteError.h"
#include "app/base/SecureRandom.h"

namespace halvex {

namespace {

constexpr std::size_t minimumCharacters = 8;
constexpr std::size_t maximumBytes = 64;

std::optional<std::u16string> utf16(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t units = 0;
    // Measures first: with no buffer ICU reports the needed length and a buffer overflow status,
    // which is expected here. Malformed UTF-8 gives a different error and no text.
    u_strFromUTF8(nullptr, 0, &units, utf8.data(), static_cast<std::int32_t>(utf8.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return std::nullopt;
    }
    std::u16string text(static_cast<std::size_t>(units), u'\0');
    // ICU does nothing when handed a failing status, so the overflow from measuring must be
    // cleared.
    status = U_ZERO_ERROR;
    u_strFromUTF8(text.data(), units, nullptr, utf8.data(), static_cast<std::int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return text;
}

// Extended grapheme clusters, which is what a person counts as characters.
std::size_t graphemeCount(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    auto units = static_cast<std::int32_t>(text.size());
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
        ubrk_open(UBRK_CHARACTER, "", text.data(), units, &status), &ubrk_close);
    if (U_FAILURE(status)) {
        // Zero is below the minimum, so a failure to open the iterator rejects the password.
        return 0;
    }
    std::size_t count = 0;
    // Each step reaches the end of one cluster: "e" followed by a combining accent counts once.
    for (auto at = ubrk_next(breaks.get()); at != UBRK_DONE; at = ubrk_next(breaks.get())) {
        ++count;
    }
    return count;
}

bool isBlank(const std::u16string& text) {
    auto units = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < units;) {
        UChar32 c;
        // Advances i itself, by two units for a surrogate pair, which is why the loop header has
        // no increment.
        U16_NEXT(text.data(), i, units, c);
        if (!u_isUWhiteSpace(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string GuestAccess::random(std::size_t length) {
    try {
        return characters(secureRandom(length));
    } catch (const RandomSourceError&) {
        throw RemoteError::unavailable("Não foi possível gerar as credenciais de acesso.");
    }
}

std::string GuestAccess::characters(ByteView bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (auto byte : bytes) {
        // Keeps the lowest 5 bits: 0xFF gives 31 and "7", 0x20 gives 0 and "A". As 256 is a
        // multiple of 32, random bytes make all characters equally likely.
        text.push_back(alphabet[byte & 31]);
    }
    return text;
}

bool GuestAccess::validPassword(std::string_view password) {
    // Runs before the conversion, which also keeps the 32-bit lengths passed to ICU small.
    if (password.size() > maximumBytes) {
        return false;
    }
    auto text = utf16(password);
    // Eight spaces reach the minimum count but fail as blank.
    return text && graphemeCount(*text) >= minimumCharacters && !isBlank(*text);
}

std::string GuestAccess::typedCode(std::string_view typed) {
    std::string code;
    for (char c : typed) {
        // The cast is needed because isspace is undefined for negative char values, which UTF-8
        // bytes can be.
        if (c == '-' || std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        code.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
    }
    return code;
}

}  // namespace halvex
