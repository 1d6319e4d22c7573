#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <memory>

namespace halvex {

// TLS and TCP settings of the session listener: TLS 1.3 at least, no client certificate requested;
// TCP no-delay, keep-alive (idle 10 s, interval 3 s, 3 probes), a low unsent limit and the small buffers of
// the loopback hop from the tunnel on every accepted socket.
struct ListenerParameters {
    static constexpr int minimumTlsVersion = 0x0304;
    static constexpr int keepAliveIdleSeconds = 10;
    static constexpr int keepAliveIntervalSeconds = 3;
    static constexpr int keepAliveCount = 3;

    // The server's TLS context; the caller sets the certificate and private key on it.
    std::shared_ptr<boost::asio::ssl::context> tls;

    // Applies the TCP options to an accepted socket.
    void apply(boost::asio::ip::tcp::socket& socket) const;
};

}  // namespace halvex
