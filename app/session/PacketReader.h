#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/base/Bytes.h"
#include "app/session/Packet.h"

namespace halvex {

// Cuts a byte stream into packets: a kind byte and a 32-bit big-endian length, then the payload, each kind
// within its length limit. The reader says where the next bytes go; a payload grows from there, one piece
// at a time, so it is never zero-filled first.
class PacketReader {
  public:
    enum class Step { more, packet, invalid };

    // Where the next bytes of the stream go, at most its size; never empty while a packet is being read.
    std::span<std::uint8_t> room();
    // Counts `count` bytes just put in `room`. After `packet`, `kind` and `takePayload` give the packet;
    // after `invalid` (unknown kind or a length over the kind's limit) the stream cannot go on.
    Step take(std::size_t count);

    Packet kind() const { return kind_; }
    Bytes takePayload();

  private:
    static constexpr std::size_t pieceSize = 16 * 1024;

    std::array<std::uint8_t, packetHeaderSize> header_{};
    std::size_t headerRead_ = 0;
    Packet kind_{};
    std::size_t length_ = 0;
    Bytes payload_;
    std::array<std::uint8_t, pieceSize> piece_;
};

}  // namespace halvex
