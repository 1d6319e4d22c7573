#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/relay/RelaySignal.h"
#include "app/relay/RelaySocket.h"
#include "app/relay/TokenSource.h"
#include "app/session/LinkMonitor.h"

namespace halvex {

// Joins a session socket (past its "ready" signal) to a plain TCP connection to the local session listener
// and copies bytes both ways, one chunk in flight per direction, until either side ends. Both sides run on
// the socket's strand, the tunnel's serial queue ("remote.relay.tcp"); only the end comes back to the caller.
class RelayTunnel {
  public:
    // The most bytes one binary message carries.
    static constexpr std::size_t chunkSize = 65536;

    // Binds the connection to the listener's address at a port the system picks, so that the listener can
    // tell this tunnel from other local programs before it connects; throws boost::system::system_error.
    // While it pumps, the relay socket's state goes to `monitor`, when given.
    RelayTunnel(std::shared_ptr<RelaySocket> socket, boost::asio::ip::tcp::endpoint listener,
                std::shared_ptr<LinkMonitor> monitor = nullptr);

    // The port the listener sees this tunnel's connection come from.
    std::uint16_t localPort() const { return localPort_; }

    // Connects to the listener and pumps until the first side ends; on return both sides are closed (the
    // socket with 1001) and the first side's error, if any, is thrown. Cancelling the caller closes both at
    // once. With `access` the socket's token is renewed every `renewal`.
    boost::asio::awaitable<void> run(
        TokenSource access, std::chrono::steady_clock::duration renewal = RelaySignal::renewalPeriod);

  private:
    struct Link;
    std::shared_ptr<Link> link_;
    std::uint16_t localPort_ = 0;
};

}  // namespace halvex
