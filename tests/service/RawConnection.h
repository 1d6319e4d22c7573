#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace halvex::test {

// A plain TCP connection to a loopback service from a chosen loopback source address (127.0.0.0/8), so
// that floods can come from many client addresses at once. Blocking; closed at destruction.
class RawConnection {
  public:
    // Nothing when the connection could not be made.
    static std::optional<RawConnection> open(unsigned short port, const std::string& source = "127.0.0.1");
    RawConnection(RawConnection&& other) noexcept;
    RawConnection& operator=(RawConnection&& other) noexcept;
    ~RawConnection();

    bool send(const std::string& bytes);
    // What the service sent until it closed the connection or `timeout` passed.
    std::string receive(std::chrono::milliseconds timeout);
    // What the service sent until `end` was among it (what followed in the same read included), it closed
    // the connection, or `timeout` passed.
    std::string receiveUntil(std::string_view end, std::chrono::milliseconds timeout);
    // True when the service closed the connection (end of stream or reset) within `timeout`.
    bool closedByPeer(std::chrono::milliseconds timeout);

  private:
    explicit RawConnection(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The status code of one complete HTTP/1.1 request on a connection of its own from `source`, with the
// bearer `access` when one is given, or 0 when no answer came; `answer` receives the whole answer, headers
// included.
unsigned rawRequest(unsigned short port, const std::string& method, const std::string& target,
                    const std::string& body = "", const std::string& source = "127.0.0.1",
                    std::string* answer = nullptr, const std::string& access = "");

// The string `key` of the JSON object that an HTTP answer carries; empty when it has none.
std::string answerField(const std::string& answer, std::string_view key);

// A WebSocket opened on `target` with the bearer `access` (none when empty); `head` receives the service's
// answer (the 101 or its refusal) and any frame that came with it. Nothing when it was refused.
std::optional<RawConnection> openWebSocket(unsigned short port, const std::string& target,
                                           const std::string& access, std::string* head = nullptr,
                                           const std::string& source = "127.0.0.1");
// A client's frame: final, of `opcode`, masked with a zero key so that the payload stays as it is.
std::string clientFrame(std::string_view payload, unsigned char opcode = 0x1);

// The loopback address 127.0.0.<2 + index / perAddress>, for spreading `index` over client addresses.
std::string floodSource(std::size_t index, std::size_t perAddress);

}  // namespace halvex::test
