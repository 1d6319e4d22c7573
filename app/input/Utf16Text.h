#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// UTF-8 text as UTF-16 units, invalid sequences replaced by U+FFFD.
std::u16string utf16(std::string_view utf8);
// The units with every unpaired surrogate replaced by U+FFFD.
std::u16string withoutInvalidUnits(std::u16string_view units);
// The Unicode scalars of the units, unpaired surrogates as U+FFFD.
std::u32string scalars(std::u16string_view units);
// The user-perceived characters (grapheme clusters) of the text, in order.
std::vector<std::u16string_view> graphemes(std::u16string_view text);
// True when a scalar of the text is a control or format character (general category Cc or Cf).
bool hasControlScalar(std::u16string_view text);

}  // namespace halvex
