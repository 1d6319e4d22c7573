#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "app/platform/FileSystem.h"
#include "app/session/FileOffer.h"

namespace halvex {

// The file being received: written to "download" in a private folder until it is complete.
struct Incoming {
    FileOffer offer;
    std::filesystem::path directory;
    std::filesystem::path temporary;
    std::unique_ptr<FileSystem::WriteHandle> handle;
    std::int64_t received = 0;
};

}  // namespace halvex
