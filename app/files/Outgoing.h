#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "app/base/Bytes.h"
#include "app/platform/FileSystem.h"
#include "app/session/FileOffer.h"

namespace halvex {

// The file being sent. There is no security-scoped access on this system, so none is held.
struct Outgoing {
    FileOffer offer;
    std::filesystem::path url;
    std::unique_ptr<FileSystem::ReadHandle> handle;
    std::int64_t sent = 0;
    // The frame of the chunk after `sent`, read while the peer acknowledges the last one; empty when none.
    Bytes ahead;
};

}  // namespace halvex
