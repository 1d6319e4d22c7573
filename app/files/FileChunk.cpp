/*
 * Builds and recognises chunk payloads led by the transfer's ID; the builders leave the data area
 * for the caller to fill.
 */
#include "app/files/FileChunk.h"

#include <algorithm>

namespace halvex {

Bytes FileChunk::payload(const Uuid& id, std::size_t dataSize) {
    auto text = uuidText(id);
    Bytes bytes(prefixSize + dataSize);
    std::copy(text.begin(), text.end(), bytes.begin());
    return bytes;
}

Bytes FileChunk::frame(const Uuid& id, std::size_t dataSize) {
    auto text = uuidText(id);
    Bytes bytes(frameDataOffset + dataSize);
    std::copy(text.begin(), text.end(), bytes.begin() + packetHeaderSize);
    return bytes;
}

std::optional<ByteView> FileChunk::data(ByteView payload, const Uuid& id) {
    // The size is checked first because `first` needs that many bytes. Exactly 36 bytes pass and
    // yield empty data.
    if (payload.size() < prefixSize || asText(payload.first(prefixSize)) != uuidText(id)) {
        return std::nullopt;
    }
    return payload.subspan(prefixSize);
}

}  // namespace halvex
