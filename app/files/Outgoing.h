#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "app/platform/FileSystem.h"
#include "app/session/FileOffer.h"

namespace halvex {

// The file being sent. There is no security-scoped access on this system, so none is held.
struct Outgoing {
    FileOffer offer;
    std::filesystem::path url;
    std::unique_ptr<FileSystem::ReadHandle> handle;
    std::int64_t sent = 0;
};

}  // namespace halvex
