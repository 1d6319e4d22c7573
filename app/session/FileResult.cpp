/*
 * Converts results to names and back; the reverse lookup compares against fileResultName, so the
 * names are written once.
 */
#include "app/session/FileResult.h"

namespace halvex {

std::string_view fileResultName(FileResult result) {
    switch (result) {
        case FileResult::saved:
            return "saved";
        case FileResult::cancelled:
            return "cancelled";
        // Shares the return below, which also gives values outside the enum a name.
        case FileResult::unavailable:
            break;
    }
    return "unavailable";
}

std::optional<FileResult> fileResultNamed(std::string_view name) {
    // A new enumerator must be added here too, or its name is not found.
    for (auto result : {FileResult::saved, FileResult::cancelled, FileResult::unavailable}) {
        if (fileResultName(result) == name) {
            return result;
        }
    }
    return std::nullopt;
}

}  // namespace halvex
