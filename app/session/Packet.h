#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace halvex {

// The packet kinds of the session protocol; the raw value is the kind byte on the wire.
enum class Packet : std::uint8_t {
    authenticate = 1,
    accepted = 2,
    control = 3,
    video = 4,
    macAudio = 5,
    microphone = 6,
    heartbeat = 7,
    guestAuthenticate = 8,
    fileChunk = 9,
};

inline constexpr std::size_t packetKindCount = 9;
inline constexpr std::size_t packetHeaderSize = 5;

// The kind of a raw kind byte, or nothing for bytes outside 1 to 9.
constexpr std::optional<Packet> packetKind(std::uint8_t raw) {
    if (raw < 1 || raw > packetKindCount) {
        return std::nullopt;
    }
    return static_cast<Packet>(raw);
}

// Inclusive maximum payload length of a kind.
constexpr std::uint32_t maximumPayload(Packet kind) {
    switch (kind) {
        case Packet::authenticate:
            return 32;
        case Packet::accepted:
        case Packet::heartbeat:
            return 0;
        case Packet::control:
            return 65536;
        case Packet::video:
            return 2500000;
        case Packet::macAudio:
        case Packet::microphone:
            return 32768;
        case Packet::guestAuthenticate:
            return 96;
        case Packet::fileChunk:
            return 131072;
    }
    return 0;
}

// How many sends of a kind may be accepted by the connection and not yet processed.
constexpr int inFlightLimit(Packet kind) {
    switch (kind) {
        case Packet::video:
        case Packet::heartbeat:
        case Packet::fileChunk:
            return 1;
        case Packet::macAudio:
        case Packet::microphone:
            return 6;
        case Packet::authenticate:
        case Packet::accepted:
        case Packet::control:
        case Packet::guestAuthenticate:
            return 128;
    }
    return 0;
}

}  // namespace halvex
