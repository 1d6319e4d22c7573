#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace halvex::bench {

// Every TCP segment sent on the loopback interface while it runs, with the kernel's time stamp: when each
// byte of each connection crossed from one program to the next, without touching the programs. Only
// connections that start while it runs are kept. Needs CAP_NET_RAW.
class LoopbackCapture {
  public:
    struct Segment {
        std::int64_t nanoseconds = 0;
        // The stream offset after the segment's last byte, counted over all bytes and over the payload of
        // WebSocket binary frames only (meaningful on a WebSocket connection).
        std::uint64_t end = 0;
        std::uint64_t binaryEnd = 0;
    };
    // One direction of a connection; `broken` when a segment was missed.
    struct Direction {
        std::vector<Segment> segments;
        bool broken = false;
    };
    struct Connection {
        std::uint16_t clientPort = 0;
        std::uint16_t serverPort = 0;
        Direction toServer;
        Direction toClient;
    };

    // Throws std::system_error when the capture cannot start.
    LoopbackCapture();
    ~LoopbackCapture();
    LoopbackCapture(const LoopbackCapture&) = delete;
    LoopbackCapture& operator=(const LoopbackCapture&) = delete;

    // Ends the capture; the connections seen, and how many packets the kernel dropped.
    std::vector<Connection> stop();
    std::uint64_t dropped() const { return dropped_; }

  private:
    struct Stream;
    struct Tracked;

    void capture();
    void take(std::int64_t nanoseconds, const std::uint8_t* packet, std::size_t size);

    static constexpr unsigned blockSize = 4u << 20;
    static constexpr unsigned blockCount = 32;

    int fd_ = -1;
    void* ring_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::map<std::uint32_t, Tracked*> tracked_;
    std::vector<std::unique_ptr<Tracked>> owned_;
    std::uint64_t dropped_ = 0;
    std::thread thread_;
};

// The local TCP ports of the sockets `pid` holds open now.
std::vector<std::uint16_t> portsOf(int pid);

}  // namespace halvex::bench
