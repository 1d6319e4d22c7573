#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <memory>

#include "tools/service/ConnectionThreads.h"
#include "tools/service/TlsStream.h"

namespace halvex::service {

// A connection of the service: plain TCP, or TLS over it when the service has a certificate. One type for
// both, so that HTTP, WebSockets and the relay are written once.
template <typename TlsLayer>
class BasicServiceStream {
  public:
    using Tls = TlsLayer;
    using executor_type = boost::beast::tcp_stream::executor_type;

    explicit BasicServiceStream(boost::beast::tcp_stream plain)
        : plain_(std::make_unique<boost::beast::tcp_stream>(std::move(plain))) {}
    BasicServiceStream(boost::beast::tcp_stream plain, boost::asio::ssl::context& tls)
        : tls_(std::make_unique<Tls>(std::move(plain), tls)) {}

    executor_type get_executor() { return next_layer().get_executor(); }
    boost::beast::tcp_stream& next_layer() { return tls_ ? tls_->next_layer() : *plain_; }
    // Nothing for a plain connection.
    Tls* tls() { return tls_.get(); }
    // Counts the connection on its thread for as long as the stream lives.
    void countOn(ConnectionThreads::Counted counted) { counted_ = std::move(counted); }

    template <typename Buffers, typename Handler>
    auto async_read_some(const Buffers& buffers, Handler&& handler) {
        if (tls_) {
            return tls_->async_read_some(buffers, std::forward<Handler>(handler));
        }
        return plain_->async_read_some(buffers, std::forward<Handler>(handler));
    }
    template <typename Buffers, typename Handler>
    auto async_write_some(const Buffers& buffers, Handler&& handler) {
        if (tls_) {
            return tls_->async_write_some(buffers, std::forward<Handler>(handler));
        }
        return plain_->async_write_some(buffers, std::forward<Handler>(handler));
    }

    // How a WebSocket closes the connection under it, once the closing handshake is over or has failed.
    // Beast's own teardown waits for the peer's end of stream (and a TLS close_notify), which a peer that
    // never closes would hold off for ever, keeping a relay's other end open with it.
    friend void teardown(boost::beast::role_type, BasicServiceStream& stream,
                         boost::beast::error_code& error) {
        stream.closeNow();
        error = {};
    }
    template <typename Handler>
    friend void async_teardown(boost::beast::role_type, BasicServiceStream& stream, Handler&& handler) {
        stream.closeNow();
        boost::asio::post(
            stream.get_executor(),
            boost::beast::bind_front_handler(std::forward<Handler>(handler), boost::beast::error_code()));
    }

  private:
    void closeNow() {
        boost::beast::error_code ignored;
        next_layer().socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        next_layer().socket().close(ignored);
    }

    // One of the two, each held by a pointer: Beast makes a new stream state at each move of a TCP stream,
    // and the moved-from one lives on in the frame of every coroutine the connection passed through.
    std::unique_ptr<boost::beast::tcp_stream> plain_;
    std::unique_ptr<Tls> tls_;
    ConnectionThreads::Counted counted_;
};

// The service's own connections, whose TLS holds no record buffers while idle.
using ServiceStream = BasicServiceStream<TlsStream>;
// A client's connection to the service, through Asio's TLS client.
using ServiceClientStream = BasicServiceStream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

}  // namespace halvex::service
