/*
 * Gives file outcomes the names used in control messages; an unknown name yields nothing.
 */
#pragma once

#include <optional>
#include <string_view>

namespace halvex {

enum class FileResult { saved, cancelled, unavailable };

std::string_view fileResultName(FileResult result);
std::optional<FileResult> fileResultNamed(std::string_view name);

}  // namespace halvex
