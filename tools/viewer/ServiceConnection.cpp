/*
 * Turns a service address into a connected stream, plain or TLS by its scheme. Resolving,
 * connecting and the TLS handshake run in that order, and a failure leaves as an exception, so a
 * caller only receives a stream that is ready for HTTP or a WebSocket handshake.
 */
#include "tools/viewer/ServiceConnection.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <string>

#include "app/base/ClientTlsContext.h"
#include "app/base/SocketOptions.h"

namespace halvex::viewer {

namespace asio = boost::asio;
namespace beast = boost::beast;

asio::awaitable<service::ServiceClientStream> connectToService(Executor executor, boost::urls::url url,
                                                               std::chrono::seconds limit) {
    bool secure =
        url.scheme_id() == boost::urls::scheme::https || url.scheme_id() == boost::urls::scheme::wss;
    std::string host = url.host_address();
    // A port in the address wins; otherwise https and wss give 443, http and ws give 80.
    std::string port = url.has_port() ? std::string(url.port()) : secure ? "443" : "80";
    asio::ip::tcp::resolver resolver(executor);
    auto endpoints = co_await resolver.async_resolve(host, port, asio::use_awaitable);
    beast::tcp_stream tcp(executor);
    // Set after resolving, so the limit counts from here and covers connecting and the TLS
    // handshake together.
    tcp.expires_after(limit);
    co_await tcp.async_connect(endpoints, asio::use_awaitable);
    setInteractive(tcp.socket());
    if (!secure) {
        co_return service::ServiceClientStream(std::move(tcp));
    }
    service::ServiceClientStream stream(std::move(tcp), clientTlsContext());
    auto& tls = *stream.tls();
    // Server name indication carries host names only, so it is left out for an IP address; the
    // verification below still checks the address against the certificate.
    if (url.host_type() == boost::urls::host_type::name &&
        !SSL_set_tlsext_host_name(tls.native_handle(), host.c_str())) {
        throw boost::system::system_error(asio::error::invalid_argument);
    }
    tls.set_verify_callback(asio::ssl::host_name_verification(host));
    co_await tls.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    co_return std::move(stream);
}

}  // namespace halvex::viewer
