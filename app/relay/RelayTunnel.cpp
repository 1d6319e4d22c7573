#include "app/relay/RelayTunnel.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <variant>
#include <vector>

#include "app/base/RemoteError.h"
#include "app/base/SocketOptions.h"
#include "app/base/TcpLinkInfo.h"
#include "app/relay/StrandCalls.h"

namespace halvex {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;

namespace {

// Often enough for the capture to see a frame leave before the next one is due.
constexpr auto measurePeriod = std::chrono::milliseconds(10);

}  // namespace

// The strand side: the socket, the connection, and the two pumps. Each pump closes both sides when it
// ends, so the other one's pending wait completes; neither ever throws.
struct RelayTunnel::Link : std::enable_shared_from_this<Link> {
    Link(std::shared_ptr<RelaySocket> socket, tcp::endpoint listener, std::shared_ptr<LinkMonitor> monitor)
        : socket(std::move(socket)),
          connection(this->socket->strand()),
          listener(listener),
          monitor(std::move(monitor)) {}

    std::shared_ptr<RelaySocket> socket;
    tcp::socket connection;
    tcp::endpoint listener;
    std::shared_ptr<LinkMonitor> monitor;
    // Bytes of the listener's stream handed to the relay socket.
    std::uint64_t written = 0;

    void closeBoth() {
        socket->closeHere();
        boost::system::error_code ignored;
        connection.close(ignored);
    }

    asio::awaitable<std::exception_ptr> fromRelay() {
        try {
            for (;;) {
                bool binary = false;
                auto data = co_await socket->receiveInPlaceHere(binary);
                if (!binary || data.size() == 0) {
                    throw RemoteError::invalidPacket();
                }
                co_await asio::async_write(connection, data, uncancellable());
            }
        } catch (...) {
            closeBoth();
            co_return std::current_exception();
        }
    }

    asio::awaitable<std::exception_ptr> toRelay() {
        std::vector<std::uint8_t> chunk(webSocketOneCallPayload);
        try {
            for (;;) {
                boost::system::error_code error;
                auto count = co_await connection.async_read_some(
                    asio::buffer(chunk), asio::redirect_error(uncancellable(), error));
                if (error == asio::error::eof) {
                    break;
                }
                if (error) {
                    throw boost::system::system_error(error);
                }
                co_await socket->sendHere(true, asio::buffer(chunk.data(), count));
                written += count;
            }
        } catch (...) {
            closeBoth();
            co_return std::current_exception();
        }
        closeBoth();
        co_return nullptr;
    }

    // Reads the relay socket's state for the monitor until cancelled; ends nothing itself.
    asio::awaitable<std::exception_ptr> measure() {
        asio::steady_timer timer(socket->strand());
        try {
            for (;;) {
                if (monitor) {
                    timer.expires_after(measurePeriod);
                } else {
                    timer.expires_at(asio::steady_timer::time_point::max());
                }
                co_await timer.async_wait(asio::use_awaitable);
                auto info = TcpLinkInfo::of(socket->tcpHere().native_handle());
                if (!info) {
                    continue;
                }
                monitor->record(LinkSample{.at = std::chrono::steady_clock::now(),
                                           .written = written,
                                           .delivered = info->bytesAcknowledged,
                                           .notSent = info->notSent,
                                           .loopback = TcpLinkInfo::unread(connection.native_handle()),
                                           .deliveryRate = info->deliveryRate,
                                           .applicationLimited = info->applicationLimited,
                                           .roundTrip = info->roundTrip});
            }
        } catch (...) {
        }
        co_return nullptr;
    }

    asio::awaitable<std::exception_ptr> pump() {
        auto self = shared_from_this();
        try {
            co_await connection.async_connect(listener, uncancellable());
            setInteractive(connection);
        } catch (...) {
            closeBoth();
            co_return std::current_exception();
        }
        auto first = co_await (fromRelay() || toRelay() || measure());
        closeBoth();
        co_return std::visit([](std::exception_ptr failure) { return failure; }, first);
    }
};

namespace {

asio::awaitable<std::exception_ptr> renewing(std::shared_ptr<RelaySocket> socket, TokenSource access,
                                             std::chrono::steady_clock::duration period) {
    try {
        co_await RelaySignal::renew(*socket, std::move(access), period);
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

}  // namespace

RelayTunnel::RelayTunnel(std::shared_ptr<RelaySocket> socket, tcp::endpoint listener,
                         std::shared_ptr<LinkMonitor> monitor)
    : link_(std::make_shared<Link>(std::move(socket), listener, std::move(monitor))) {
    // Nothing runs on the strand yet, so the connection may be set up from here.
    auto& connection = link_->connection;
    connection.open(listener.protocol());
    setSmallBuffers(connection);
    connection.bind(tcp::endpoint(listener.address(), 0));
    localPort_ = connection.local_endpoint().port();
}

asio::awaitable<void> RelayTunnel::run(TokenSource access,
                                       std::chrono::steady_clock::duration renewalPeriod) {
    auto link = link_;
    std::function<void()> closeBoth = [link] { link->closeBoth(); };
    // The awaitables are locals: GCC 12 mishandles temporaries with destructors in a co_await expression.
    auto pumping = onStrand(link->socket->strand(), link->pump(), closeBoth);
    std::exception_ptr failure;
    if (!access) {
        failure = co_await std::move(pumping);
    } else {
        auto renewal = renewing(link->socket, std::move(access), renewalPeriod);
        auto first = co_await (std::move(pumping) || std::move(renewal));
        failure = std::visit([](std::exception_ptr ended) { return ended; }, first);
    }
    asio::post(link->socket->strand(), closeBoth);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace halvex
