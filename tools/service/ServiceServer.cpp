#include "tools/service/ServiceServer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <iostream>

#include "tools/service/ServiceHttp.h"

namespace halvex::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::string_view relayPrefix = "/halvex-remote/";

}  // namespace

void logEscaped(std::string_view what, std::exception_ptr error) {
    if (!error) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& escaped) {
        std::cerr << "halvex-service: " << what << ": " << escaped.what() << std::endl;
    }
}

ServiceServer::ServiceServer(asio::io_context& io, ServiceOptions options)
    : io_(io),
      options_(std::move(options)),
      state_(options_.users, options_.tokenLifetime, options_.state),
      acceptor_(io, {asio::ip::make_address("127.0.0.1"), options_.port}) {}

unsigned short ServiceServer::port() const {
    return acceptor_.local_endpoint().port();
}

asio::awaitable<void> ServiceServer::run() {
    for (;;) {
        auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
        asio::co_spawn(io_, connection(std::move(socket)),
                       [](std::exception_ptr error) { logEscaped("a connection failed", error); });
    }
}

asio::awaitable<void> ServiceServer::connection(asio::ip::tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(1 << 20);
        stream.expires_after(std::chrono::seconds(30));
        auto [error, size] =
            co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (error == http::error::end_of_stream || error == asio::error::eof ||
            error == beast::error::timeout || error == asio::error::connection_reset) {
            co_return;
        }
        Request request;
        Response response;
        if (error) {
            response = errorResponse(400, "invalid_request");
            response.keep_alive(false);
        } else {
            request = parser.release();
            if (beast::websocket::is_upgrade(request)) {
                stream.expires_never();
                co_await upgrade(std::move(stream), std::move(request));
                co_return;
            }
            response = handle(request);
            response.keep_alive(request.keep_alive());
        }
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::use_awaitable);
        if (!response.keep_alive()) {
            stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send);
            co_return;
        }
    }
}

Response ServiceServer::handle(const Request& request) {
    auto target = targetOf(request);
    if (!target) {
        return errorResponse(400, "invalid_request");
    }
    std::string path = target->path();
    bool get = request.method() == http::verb::get;
    bool post = request.method() == http::verb::post;
    if (path == "/oauth/authorize") {
        return get ? authorize(request) : post ? decide(request) : errorResponse(405, "method_not_allowed");
    }
    if (path == "/oauth/token" && post) {
        return token(request);
    }
    if (path == "/oauth/revoke" && post) {
        return revoke(request);
    }
    if (!path.starts_with(relayPrefix)) {
        return errorResponse(404, "not_found");
    }
    auto relative = path.substr(relayPrefix.size());
    if (relative == "oauth/client.json" && get) {
        return clientDocument(request);
    }
    if (relative == "oauth/callback" && get) {
        return callback(request);
    }
    if (relative == "v1/account" && get) {
        return profile(request);
    }
    if (relative == "v1/macs" && get) {
        return macs(request);
    }
    if (relative == "v1/guest/sessions" && post) {
        return guestSession(request);
    }
    static constexpr std::string_view macsPrefix = "v1/macs/", sessionsSuffix = "/sessions";
    if (post && relative.starts_with(macsPrefix) && relative.ends_with(sessionsSuffix)) {
        return ownerSession(request, relative.substr(macsPrefix.size(), relative.size() - macsPrefix.size() -
                                                                            sessionsSuffix.size()));
    }
    return errorResponse(404, "not_found");
}

std::optional<std::int64_t> ServiceServer::bearer(const Request& request) const {
    auto found = request.find(http::field::authorization);
    static constexpr std::string_view scheme = "Bearer ";
    if (found == request.end() || !found->value().starts_with(scheme)) {
        return std::nullopt;
    }
    return state_.accountOf(std::string(found->value().substr(scheme.size())));
}

std::string ServiceServer::issuer(const Request& request) const {
    auto host = request.find(http::field::host);
    return "http://" +
           (host == request.end() ? "127.0.0.1:" + std::to_string(port()) : std::string(host->value()));
}

}  // namespace halvex::service
