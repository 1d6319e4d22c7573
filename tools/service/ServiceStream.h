#pragma once

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <memory>

namespace halvex::service {

// A client connection of the service: plain TCP, or TLS over it when the service has a certificate. One type
// for both, so that HTTP, WebSockets and the relay are written once.
class ServiceStream {
  public:
    using Tls = boost::beast::ssl_stream<boost::beast::tcp_stream>;
    using executor_type = boost::beast::tcp_stream::executor_type;

    explicit ServiceStream(boost::beast::tcp_stream plain) : plain_(std::move(plain)) {}
    ServiceStream(boost::beast::tcp_stream plain, boost::asio::ssl::context& tls)
        : plain_(plain.get_executor()), tls_(std::make_unique<Tls>(std::move(plain), tls)) {}

    executor_type get_executor() { return next_layer().get_executor(); }
    boost::beast::tcp_stream& next_layer() { return tls_ ? tls_->next_layer() : plain_; }
    // Nothing for a plain connection.
    Tls* tls() { return tls_.get(); }

    template <typename Buffers, typename Handler>
    auto async_read_some(const Buffers& buffers, Handler&& handler) {
        if (tls_) {
            return tls_->async_read_some(buffers, std::forward<Handler>(handler));
        }
        return plain_.async_read_some(buffers, std::forward<Handler>(handler));
    }
    template <typename Buffers, typename Handler>
    auto async_write_some(const Buffers& buffers, Handler&& handler) {
        if (tls_) {
            return tls_->async_write_some(buffers, std::forward<Handler>(handler));
        }
        return plain_.async_write_some(buffers, std::forward<Handler>(handler));
    }

    // How a WebSocket closes the connection under it.
    friend void teardown(boost::beast::role_type role, ServiceStream& stream,
                         boost::beast::error_code& error) {
        if (stream.tls_) {
            boost::beast::teardown(role, *stream.tls_, error);
        } else {
            boost::beast::teardown(role, stream.plain_, error);
        }
    }
    template <typename Handler>
    friend void async_teardown(boost::beast::role_type role, ServiceStream& stream, Handler&& handler) {
        if (stream.tls_) {
            boost::beast::async_teardown(role, *stream.tls_, std::forward<Handler>(handler));
        } else {
            boost::beast::async_teardown(role, stream.plain_, std::forward<Handler>(handler));
        }
    }

  private:
    boost::beast::tcp_stream plain_;
    std::unique_ptr<Tls> tls_;
};

}  // namespace halvex::service
