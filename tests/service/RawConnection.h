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
    // True when the service closed the connection (end of stream or reset) within `timeout`.
    bool closedByPeer(std::chrono::milliseconds timeout);

  private:
    explicit RawConnection(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The status code of one complete HTTP/1.1 request on a connection of its own from `source`, or 0 when no
// answer came; `answer` receives the whole answer, headers included.
unsigned rawRequest(unsigned short port, const std::string& method, const std::string& target,
                    const std::string& body = "", const std::string& source = "127.0.0.1",
                    std::string* answer = nullptr);

// The loopback address 127.0.0.<2 + index / perAddress>, for spreading `index` over client addresses.
std::string floodSource(std::size_t index, std::size_t perAddress);

}  // namespace halvex::test
