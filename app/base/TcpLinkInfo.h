#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace halvex {

// What the kernel knows of one TCP connection's sending side (TCP_INFO).
struct TcpLinkInfo {
    std::uint64_t bytesAcknowledged = 0;
    std::uint64_t notSent = 0;
    // Bytes per second, and whether the sender had too little to send while it was measured.
    std::uint64_t deliveryRate = 0;
    bool applicationLimited = false;
    std::chrono::microseconds roundTrip{0};

    // Nothing when `socket` is not a TCP socket the kernel can describe.
    static std::optional<TcpLinkInfo> of(int socket);
    // Bytes received on `socket` that have not been read yet.
    static std::uint64_t unread(int socket);
};

}  // namespace halvex
