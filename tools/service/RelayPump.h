#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>

#include "tools/service/SignalSocket.h"

namespace halvex::service {

// The bytes of one relayed session between its host's and its tablet's WebSockets, which may live on
// different threads: each end is read on its own thread and what it read is written on the other's, one
// message in flight per direction, so that a slow reader holds back its sender instead of the service's
// memory.
class RelayPump {
  public:
    // A text from one end, a token renewal; false ends the relay. Called on the end's thread.
    using OnRenewal = std::function<boost::asio::awaitable<bool>(std::string access, bool fromHost)>;

    // `relayed` counts the bytes of every relay of the node.
    RelayPump(std::shared_ptr<WebSocket> host, std::shared_ptr<WebSocket> tablet,
              std::atomic<std::uint64_t>& relayed, OnRenewal onRenewal);

    // Tells the host "ready", then relays until either end leaves or breaks the protocol, and closes the
    // other; the bytes relayed both ways. May be awaited from any executor.
    boost::asio::awaitable<std::uint64_t> run();

  private:
    using Written = std::tuple<boost::system::error_code, std::size_t>;

    boost::asio::awaitable<bool> ready();
    boost::asio::awaitable<void> forward(WebSocket& from, WebSocket& to, bool fromHost, std::uint64_t& bytes);
    // On `to`'s thread.
    static boost::asio::awaitable<Written> write(WebSocket& to, const boost::beast::flat_buffer& buffer);
    static boost::asio::awaitable<void> leave(WebSocket& to);

    std::shared_ptr<WebSocket> host_;
    std::shared_ptr<WebSocket> tablet_;
    std::atomic<std::uint64_t>& relayed_;
    OnRenewal onRenewal_;
};

}  // namespace halvex::service
