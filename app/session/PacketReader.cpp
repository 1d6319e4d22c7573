/*
 * Alternates between filling the header and filling the payload. The caller writes into room,
 * reports the count to take, and repeats until a packet is complete; it must then call takePayload
 * before reading on.
 */
#include "app/session/PacketReader.h"

#include <algorithm>
#include <utility>

namespace halvex {

std::span<std::uint8_t> PacketReader::room() {
    if (headerRead_ < header_.size()) {
        return std::span(header_).subspan(headerRead_);
    }
    // Never offers more than this packet still lacks: a 40000-byte payload arrives through rooms
    // of at most 16384, 16384 and 7232 bytes.
    return std::span(piece_).first(std::min(piece_.size(), length_ - payload_.size()));
}

PacketReader::Step PacketReader::take(std::size_t count) {
    if (headerRead_ < header_.size()) {
        headerRead_ += count;
        if (headerRead_ < header_.size()) {
            return Step::more;
        }
        auto raw = packetKind(header_[0]);
        length_ = std::uint32_t(header_[1]) << 24 | std::uint32_t(header_[2]) << 16 |
                  std::uint32_t(header_[3]) << 8 | std::uint32_t(header_[4]);
        // Checked before reserve, so an excessive length allocates nothing.
        if (!raw || length_ > maximumPayload(*raw)) {
            return Step::invalid;
        }
        kind_ = *raw;
        payload_.reserve(length_);
    } else {
        payload_.insert(payload_.end(), piece_.begin(), piece_.begin() + static_cast<std::ptrdiff_t>(count));
    }
    // A zero-length packet skips this and completes with its header.
    if (payload_.size() < length_) {
        return Step::more;
    }
    headerRead_ = 0;
    return Step::packet;
}

Bytes PacketReader::takePayload() {
    // Leaves payload_ empty, as the next packet's byte count requires.
    return std::exchange(payload_, {});
}

}  // namespace halvex
