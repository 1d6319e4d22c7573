#include "app/relay/RelaySocket.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/system_error.hpp>

#include <type_traits>
#include <variant>

#include "app/account/HalvexAuthError.h"
#include "app/base/ClientTlsContext.h"
#include "app/base/SocketOptions.h"
#include "app/relay/StrandCalls.h"

namespace halvex {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using PlainSocket = websocket::stream<beast::tcp_stream>;
using SecureSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// How long the service has to answer our close frame before the connection is dropped.
constexpr auto closeGrace = std::chrono::seconds(5);

template <typename Socket>
asio::awaitable<void> handshake(Socket& socket, const HalvexSocketRequest& request,
                                const asio::ip::tcp::resolver::results_type& endpoints) {
    auto& tcp = beast::get_lowest_layer(socket);
    std::string host = request.url.host_address();
    tcp.expires_after(request.connectTimeout);
    co_await tcp.async_connect(endpoints, uncancellable());
    setInteractive(tcp.socket());
    setLowSendQueue(tcp.socket());
    if constexpr (std::is_same_v<Socket, SecureSocket>) {
        auto& tls = socket.next_layer();
        if (request.url.host_type() == boost::urls::host_type::name &&
            !SSL_set_tlsext_host_name(tls.native_handle(), host.c_str())) {
            throw boost::system::system_error(asio::error::invalid_argument);
        }
        tls.set_verify_callback(asio::ssl::host_name_verification(host));
        co_await tls.async_handshake(asio::ssl::stream_base::client, uncancellable());
    }
    tcp.expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = request.connectTimeout;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    socket.set_option(limits);
    socket.set_option(websocket::stream_base::decorator(
        [authorization = request.authorization](websocket::request_type& upgrade) {
            if (authorization) {
                upgrade.set(beast::http::field::authorization, *authorization);
            }
        }));
    socket.read_message_max(request.maximumMessageSize);
    socket.write_buffer_bytes(webSocketWriteBufferBytes);
    std::string target(request.url.encoded_target());
    if (target.empty()) {
        target = "/";
    }
    std::string authority(request.url.encoded_host_and_port());
    websocket::response_type answer;
    boost::system::error_code error;
    co_await socket.async_handshake(answer, authority, target, asio::redirect_error(uncancellable(), error));
    if (error) {
        // Told apart from other failures: the token is renewed before the next attempt.
        if (error == websocket::error::upgrade_declined &&
            answer.result() == beast::http::status::unauthorized) {
            throw HalvexAuthError::loginRequired();
        }
        throw boost::system::system_error(error);
    }
    // From here the limit applies to the closing handshake only.
    limits.handshake_timeout = closeGrace;
    socket.set_option(limits);
}

}  // namespace

struct RelaySocket::Stream {
    std::variant<PlainSocket, SecureSocket> socket;
    beast::flat_buffer received{};

    template <typename Visitor>
    decltype(auto) visit(Visitor&& visitor) {
        return std::visit(std::forward<Visitor>(visitor), socket);
    }
};

std::shared_ptr<RelaySocket> RelaySocket::make(const Executor& io, HalvexSocketRequest request) {
    return std::shared_ptr<RelaySocket>(new RelaySocket(io, std::move(request)));
}

RelaySocket::RelaySocket(const Executor& io, HalvexSocketRequest request)
    : strand_(asio::make_strand(io)),
      request_(std::move(request)),
      openWaiters_(strand_, asio::steady_timer::time_point::max()),
      writeWaiters_(strand_, asio::steady_timer::time_point::max()),
      closeLimit_(strand_) {
    if (request_.url.scheme() == "wss") {
        stream_.reset(new Stream{std::variant<PlainSocket, SecureSocket>(std::in_place_type<SecureSocket>,
                                                                         strand_, clientTlsContext())});
    } else {
        stream_.reset(
            new Stream{std::variant<PlainSocket, SecureSocket>(std::in_place_type<PlainSocket>, strand_)});
    }
}

RelaySocket::~RelaySocket() = default;

void RelaySocket::resume() {
    asio::post(strand_, [self = shared_from_this()] {
        if (self->phase_ != Phase::idle || self->closeRequested_) {
            return;
        }
        self->phase_ = Phase::opening;
        asio::co_spawn(self->strand_, self->open(),
                       [self](std::exception_ptr failure) { self->opened(failure); });
    });
}

asio::awaitable<void> RelaySocket::open() {
    auto self = shared_from_this();
    bool secure = request_.url.scheme() == "wss";
    std::string port = request_.url.has_port() ? std::string(request_.url.port()) : secure ? "443" : "80";
    asio::ip::tcp::resolver resolver(strand_);
    auto endpoints = co_await resolver.async_resolve(request_.url.host_address(), port, uncancellable());
    if (closeRequested_) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_await stream_->visit([&](auto& socket) { return handshake(socket, request_, endpoints); });
}

void RelaySocket::opened(std::exception_ptr failure) {
    if (!failure && closeRequested_) {
        failure = std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
    }
    if (failure) {
        failure_ = failure;
        phase_ = Phase::ended;
        tearDown();
    } else {
        phase_ = Phase::open;
    }
    openWaiters_.cancel();
}

asio::awaitable<void> RelaySocket::waitUntilOpen() {
    while (phase_ == Phase::idle || phase_ == Phase::opening) {
        boost::system::error_code ignored;
        co_await openWaiters_.async_wait(asio::redirect_error(uncancellable(), ignored));
    }
    if (phase_ != Phase::open || closeRequested_) {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        throw boost::system::system_error(asio::error::operation_aborted);
    }
}

asio::awaitable<RelayMessage> RelaySocket::receiveHere() {
    auto self = shared_from_this();
    RelayMessage message;
    auto data = co_await receiveInPlaceHere(message.binary);
    message.data.assign(static_cast<const char*>(data.data()), data.size());
    co_return message;
}

asio::awaitable<asio::const_buffer> RelaySocket::receiveInPlaceHere(bool& binary) {
    auto self = shared_from_this();
    co_await waitUntilOpen();
    auto& buffer = stream_->received;
    buffer.consume(buffer.size());
    co_await stream_->visit([&](auto& socket) { return socket.async_read(buffer, uncancellable()); });
    binary = stream_->visit([](auto& socket) { return socket.got_binary(); });
    co_return buffer.data();
}

asio::awaitable<void> RelaySocket::sendHere(bool binary, asio::const_buffer data) {
    auto self = shared_from_this();
    co_await waitUntilOpen();
    while (writing_ && !closeRequested_) {
        boost::system::error_code ignored;
        co_await writeWaiters_.async_wait(asio::redirect_error(uncancellable(), ignored));
    }
    if (closeRequested_) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    writing_ = true;
    std::exception_ptr failure;
    try {
        co_await stream_->visit([&](auto& socket) {
            socket.binary(binary);
            return socket.async_write(data, uncancellable());
        });
    } catch (...) {
        failure = std::current_exception();
    }
    writing_ = false;
    writeWaiters_.cancel_one();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

asio::ip::tcp::socket& RelaySocket::tcpHere() {
    return stream_->visit(
        [](auto& socket) -> asio::ip::tcp::socket& { return beast::get_lowest_layer(socket).socket(); });
}

void RelaySocket::closeHere() {
    if (closeRequested_) {
        return;
    }
    closeRequested_ = true;
    writeWaiters_.cancel();
    bool open = phase_ == Phase::open && stream_->visit([](auto& socket) { return socket.is_open(); });
    if (!open) {
        // Still connecting (the pending step fails and ends it), never started, or already ended by the peer.
        if (phase_ != Phase::opening) {
            phase_ = Phase::ended;
        }
        tearDown();
        openWaiters_.cancel();
        return;
    }
    auto self = shared_from_this();
    stream_->visit([&](auto& socket) {
        socket.async_close(websocket::close_code::going_away, [self](boost::system::error_code) {
            self->phase_ = Phase::ended;
            self->closeLimit_.cancel();
        });
    });
    closeLimit_.expires_after(closeGrace);
    closeLimit_.async_wait([self](boost::system::error_code error) {
        if (!error) {
            self->phase_ = Phase::ended;
            self->tearDown();
        }
    });
}

void RelaySocket::tearDown() {
    stream_->visit([](auto& socket) { beast::get_lowest_layer(socket).close(); });
}

asio::awaitable<RelayMessage> RelaySocket::receive() {
    auto self = shared_from_this();
    // Every argument is a local: GCC 12 mishandles temporaries with destructors in a co_await expression.
    std::function<void()> closing = [self] { self->closeHere(); };
    auto receiving = onStrand(strand_, self->receiveHere(), std::move(closing));
    co_return co_await std::move(receiving);
}

asio::awaitable<void> RelaySocket::send(RelayMessage message) {
    auto self = shared_from_this();
    std::function<void()> closing = [self] { self->closeHere(); };
    auto sending =
        onStrand(strand_, self->sendHere(message.binary, asio::buffer(message.data)), std::move(closing));
    co_await std::move(sending);
}

void RelaySocket::close() {
    asio::post(strand_, [self = shared_from_this()] { self->closeHere(); });
}

}  // namespace halvex
