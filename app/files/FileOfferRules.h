#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/base/Uuid.h"
#include "app/session/FileOffer.h"

namespace halvex {

inline constexpr std::int64_t largestFileSize = 1073741824;
inline constexpr std::size_t longestFileName = 255;

// Whether a file may be offered or received: a size from 0 to 1 GiB and a name of valid UTF-8, at most
// 255 bytes, not starting with ".", without "/", "\" or control and format characters. Such a name
// stays a single item inside the folder it is joined to.
bool isAcceptable(const FileOffer& offer);

// The name a received file takes when `name` is taken: its stem cut to 96 characters, a space, the first
// 8 hexadecimal digits of `unique`, and its extension when that is at most 64 bytes. The stem is cut
// further, whole characters at a time, so that the result stays within 255 bytes.
std::string fallbackName(std::string_view name, const Uuid& unique);

}  // namespace halvex
