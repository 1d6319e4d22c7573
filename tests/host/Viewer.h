#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/base/Bytes.h"
#include "app/session/Control.h"
#include "app/session/Packet.h"

namespace halvex::test {

// The tablet's side of one session connection, driven on the test's io_context: connects over TLS,
// writes raw packets in order and collects every packet until the host closes.
class Viewer {
  public:
    // The connection is bound at once to a port the system picks on `address`, and made once `io` runs.
    Viewer(boost::asio::io_context& io, std::uint16_t port, std::string address = "127.0.0.1");

    std::uint16_t localPort() const { return localPort_; }

    void send(Packet kind, ByteView payload);
    void sendControl(const Control& control);

    bool handshaken() const { return state_->handshaken; }
    bool closed() const { return state_->closed; }
    bool refused() const { return state_->refused; }
    std::deque<std::pair<Packet, Bytes>>& received() { return state_->received; }
    // The `end` messages received so far.
    std::deque<std::string> endMessages() const;
    // The `display` messages received so far.
    std::vector<Control::Display> displayMessages() const;
    int count(Packet kind) const;

  private:
    struct State {
        explicit State(boost::asio::io_context& io);
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream;
        std::deque<Bytes> outgoing;
        bool writing = false;
        bool handshaken = false;
        bool closed = false;
        bool refused = false;
        std::deque<std::pair<Packet, Bytes>> received;
    };
    static void writeNext(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::uint16_t localPort_ = 0;
};

}  // namespace halvex::test
