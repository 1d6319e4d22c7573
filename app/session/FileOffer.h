#pragma once

#include <cstdint>
#include <string>

#include "app/base/Uuid.h"

namespace halvex {

// A file one side offers to send: its transfer identifier, name and size in bytes.
struct FileOffer {
    Uuid id{};
    std::string name;
    std::int64_t size = 0;

    bool operator==(const FileOffer&) const = default;
};

}  // namespace halvex
