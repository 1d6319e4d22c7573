/*
 * Speaks HTTP/1.1 and the WebSocket handshake by hand over blocking sockets, so that tests control
 * the source address and see the raw bytes. rawRequest uses one connection for one exchange, and
 * its answer text can go to answerField. openWebSocket hands its connection back still open, ready
 * for frames built by clientFrame. Connection failures come back as an empty optional, false or 0,
 * not as exceptions.
 */
#include "RawConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "app/base/Json.h"

namespace halvex::test {

std::optional<RawConnection> RawConnection::open(unsigned short port, const std::string& source) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    // Takes ownership at once, so the early return below closes the descriptor.
    RawConnection connection(fd);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding before connecting fixes the source address; the local port stays 0, so the kernel
    // chooses it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        return std::nullopt;
    }
    return connection;
}

// The moved-from object keeps -1, which its destructor skips, so the descriptor is closed once.
RawConnection::RawConnection(RawConnection&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

RawConnection& RawConnection::operator=(RawConnection&& other) noexcept {
    // The descriptor held here before passes to `other` and is closed when that object is
    // destroyed.
    std::swap(fd_, other.fd_);
    return *this;
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RawConnection::send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error where SIGPIPE would end the
    // test program. A partial write counts as failure.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string RawConnection::receive(std::chrono::milliseconds timeout) {
    // An empty end marker never matches, so reading goes on until close or timeout.
    return receiveUntil({}, timeout);
}

std::string RawConnection::receiveUntil(std::string_view end, std::chrono::milliseconds timeout) {
    std::string received;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Recomputed every round so that the timeout covers the whole call: with 10 seconds
        // allowed and 4 spent, poll waits at most 6.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd ready{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) {
            return received;
        }
        char chunk[4096];
        auto size = ::recv(fd_, chunk, sizeof chunk, 0);
        if (size <= 0) {
            return received;
        }
        received.append(chunk, static_cast<std::size_t>(size));
        // Searches everything received so far, so a marker split across two reads is still found.
        if (!end.empty() && received.find(end) != std::string::npos) {
            return received;
        }
    }
}

bool RawConnection::closedByPeer(std::chrono::milliseconds timeout) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) {
        return false;
    }
    char chunk[4096];
    // Data still waiting is read and discarded, because the end of the stream shows only after it.
    while (true) {
        auto size = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (size == 0 || (size < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return true;
        }
        if (size < 0) {
            return closedByPeer(timeout);
        }
    }
}

// "Connection: close" asks the service to end the connection after answering, which lets receive
// return before its ten seconds are over.
unsigned rawRequest(unsigned short port, const std::string& method, const std::string& target,
                    const std::string& body, const std::string& source, std::string* answer,
                    const std::string& access) {
    auto connection = RawConnection::open(port, source);
    auto request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!access.empty()) {
        request += "Authorization: Bearer " + access + "\r\n";
    }
    if (!body.empty()) {
        request +=
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    if (!connection || !connection->send(request + "\r\n" + body)) {
        return 0;
    }
    auto text = connection->receive(std::chrono::seconds(10));
    if (answer) {
        *answer = text;
    }
    unsigned status = 0;
    // "HTTP/1.1 404 Not Found" gives 404; an empty or different opening gives 0.
    return std::sscanf(text.c_str(), "HTTP/1.1 %u", &status) == 1 ? status : 0;
}

std::string answerField(const std::string& answer, std::string_view key) {
    auto start = answer.find("\r\n\r\n");
    try {
        // The body starts after the four characters of the blank line. A parse error or a value
        // that is not an object ends in the catch as an empty string.
        auto parsed = json::parse(start == std::string::npos ? "" : answer.substr(start + 4));
        return json::optionalString(json::object(parsed, "answer"), key).value_or("");
    } catch (const std::exception&) {
        return "";
    }
}

std::optional<RawConnection> openWebSocket(unsigned short port, const std::string& target,
                                           const std::string& access, std::string* head,
                                           const std::string& source) {
    auto connection = RawConnection::open(port, source);
    auto request = "GET " + target +
                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!access.empty()) {
        request += "Authorization: Bearer " + access + "\r\n";
    }
    if (!connection || !connection->send(request + "\r\n")) {
        return std::nullopt;
    }
    // Stops at the end of the headers because an accepted WebSocket stays open and would otherwise
    // use up the full timeout. Frame bytes read along with them go into `head` and are not
    // returned by later reads.
    auto answer = connection->receiveUntil("\r\n\r\n", std::chrono::seconds(10));
    if (head) {
        *head = answer;
    }
    if (!answer.starts_with("HTTP/1.1 101")) {
        return std::nullopt;
    }
    return connection;
}

std::string clientFrame(std::string_view payload, unsigned char opcode) {
    // The top bit marks the frame as final, so opcode 0x1 gives 0x81. In the second byte the top
    // bit announces the mask.
    std::string frame(1, static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else {
        // The value 126 says that a two-byte length follows, high byte first: 300 bytes give 0xFE,
        // 0x01, 0x2C. This form holds lengths up to 65535.
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xff);
    }
    frame.append(4, '\0');
    frame += payload;
    return frame;
}

std::string floodSource(std::size_t index, std::size_t perAddress) {
    return "127.0.0." + std::to_string(2 + index / perAddress);
}

}  // namespace halvex::test
