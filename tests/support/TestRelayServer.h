#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/relay/RelayMessage.h"

namespace halvex::test {

// The service's WebSocket side on 127.0.0.1 at a port the system chooses: accepts every upgrade, records
// what each socket sent and how it was closed, and sends what the test tells it. Runs on the executor it is
// given (the test's io_context).
class TestRelayServer {
  public:
    class Peer;

    explicit TestRelayServer(boost::asio::any_io_executor executor);
    ~TestRelayServer();
    TestRelayServer(const TestRelayServer&) = delete;
    TestRelayServer& operator=(const TestRelayServer&) = delete;

    // "http://127.0.0.1:<port>", the issuer of a HalvexService whose sockets come here.
    std::string url() const;
    // Every accepted socket, in order.
    const std::vector<std::shared_ptr<Peer>>& peers() const;
    // The accepted sockets whose target starts with `prefix` ("/halvex-remote/v1/session/").
    std::vector<std::shared_ptr<Peer>> peers(const std::string& prefix) const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// One accepted WebSocket.
class TestRelayServer::Peer {
  public:
    struct Link;
    explicit Peer(std::shared_ptr<Link> link) : link_(std::move(link)) {}

    // The request's target (path and query) and its "Authorization" header.
    const std::string& target() const;
    const std::string& authorization() const;
    // Messages received so far (binary ones only while not joined).
    const std::deque<RelayMessage>& received() const;
    std::vector<std::string> texts() const;
    // Binary bytes received so far, in order, and the size of each binary message.
    std::string binaryBytes() const;
    std::vector<std::size_t> binarySizes() const;
    bool ended() const;
    // The close code the client sent, when it closed with one.
    std::optional<std::uint16_t> closeCode() const;

    void send(RelayMessage message);
    void sendText(const std::string& text) { send(RelayMessage{false, text}); }
    // Closes from the service's side with 1000.
    void close();
    // Reads nothing more from the client from now on, as a relay that stalls; its writes go on.
    void stopReading();
    // A plain TCP port on 127.0.0.1 whose first connection is bridged to this socket in both directions, as
    // the tablet's end of the relay. Bytes cross as the service relays them, one message in flight each
    // way: a tablet that stops reading holds the socket's messages back.
    std::uint16_t join();

  private:
    friend class TestRelayServer;
    std::shared_ptr<Link> link_;
};

}  // namespace halvex::test
