#pragma once

#include <chrono>
#include <cstdint>

namespace halvex {

// One reading of the path to the tablet at the relay socket: what the host handed it, what the service has
// taken, and what still waits in this host.
struct LinkSample {
    std::chrono::steady_clock::time_point at;
    // Bytes of the session handed to the relay socket, and of those the bytes the service acknowledged.
    std::uint64_t written = 0;
    std::uint64_t delivered = 0;
    // Bytes in the relay socket not yet sent, and on the loopback hop from the listener not yet read.
    std::uint64_t notSent = 0;
    std::uint64_t loopback = 0;
    // The kernel's latest delivery rate in bytes per second, and whether the host had too little to send to
    // fill the path while it measured it.
    std::uint64_t deliveryRate = 0;
    bool applicationLimited = false;
    std::chrono::microseconds roundTrip{0};

    std::uint64_t queued() const { return notSent + loopback; }
};

}  // namespace halvex
