#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>

namespace halvex {

// What every TCP socket of an interactive stream needs (the session listener's, the relay's, the
// tunnel's, the service's and the viewer's): small writes leave at once instead of waiting for the
// peer's delayed acknowledgement (Nagle). Set on a connected or accepted socket; a socket already
// closed is left as it is.
void setInteractive(boost::asio::ip::tcp::socket& socket);

// The most unsent bytes a socket toward the tablet takes before a write waits: beyond it, bytes wait in
// our own hands, where a late video frame can still be dropped, instead of in the kernel's queue.
constexpr int lowSendQueueBytes = 16 * 1024;
void setLowSendQueue(boost::asio::ip::tcp::socket& socket);

// The kernel buffers of each end of the loopback hop between the relay tunnel and the session listener:
// a few frames at a slow link's rate, so that a full link holds the encoder back instead of seconds of
// video filling the hop. Set before connecting, or on an accepted socket.
constexpr int loopbackBufferBytes = 32 * 1024;
void setSmallBuffers(boost::asio::ip::tcp::socket& socket);

// The write buffer of a WebSocket stream: a whole 65,536-byte relay chunk goes out as one frame in one
// system call instead of the library's 4 KiB pieces.
constexpr std::size_t webSocketWriteBufferBytes = 128 * 1024;

// The most a relay message read from a local socket should carry: a masked frame under 65,536 bytes has an
// 8-byte header and, whole, fits the 64 KiB one write call takes; a frame one byte longer gets a 14-byte
// header and costs a second call and segment of its own.
constexpr std::size_t webSocketOneCallPayload = 65536 - 8;

}  // namespace halvex
