#pragma once

#include <cstddef>
#include <optional>

#include "app/base/Bytes.h"
#include "app/base/Uuid.h"
#include "app/session/Packet.h"

namespace halvex {

// The payload of a fileChunk packet: the transfer ID as 36 upper-case characters, then the file's next
// bytes.
struct FileChunk {
    static constexpr std::size_t prefixSize = 36;
    static constexpr std::size_t largestData = maximumPayload(Packet::fileChunk) - prefixSize;

    // Where the file's bytes start in a frame.
    static constexpr std::size_t frameDataOffset = packetHeaderSize + prefixSize;

    // A payload for `id` with room for `dataSize` bytes after the prefix.
    static Bytes payload(const Uuid& id, std::size_t dataSize);
    // The same payload after room for the packet header, for Wire::sendFrame.
    static Bytes frame(const Uuid& id, std::size_t dataSize);
    // The bytes after the prefix when the payload starts with exactly `id`'s upper-case text.
    static std::optional<ByteView> data(ByteView payload, const Uuid& id);
};

}  // namespace halvex
