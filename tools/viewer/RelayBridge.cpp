/*
 * Carries a byte stream between a WebSocket to the service and a loopback TCP connection.
 * joinRelay opens both, hands the far end of the loopback pair to its caller and leaves pump
 * running on the same executor. Two loops then copy, one for each direction, and share a Bridge
 * that the coroutines keep alive through its shared_ptr. Whichever loop stops first closes the
 * Bridge, which wakes the other.
 */
#include "tools/viewer/RelayBridge.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <iostream>
#include <memory>

#include "app/base/SocketOptions.h"
#include "tools/viewer/ServiceConnection.h"

namespace halvex::viewer {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Relay = websocket::stream<service::ServiceClientStream>;

namespace {

struct Bridge {
    Relay relay;
    tcp::socket local;
    // Aborts whatever the other loop is waiting for, on either socket, so that it ends too. Both
    // loops call this; the second call finds nothing left to do, and its error is ignored.
    void close() {
        beast::get_lowest_layer(relay).cancel();
        boost::system::error_code ignored;
        local.close(ignored);
    }
};

asio::awaitable<void> fromRelay(std::shared_ptr<Bridge> bridge) {
    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        auto [error, size] = co_await bridge->relay.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        // Only binary messages carry the stream; a text message ends the bridge just as a failed
        // read does.
        if (error || !bridge->relay.got_binary()) {
            break;
        }
        auto [writeError, written] =
            co_await asio::async_write(bridge->local, buffer.data(), asio::as_tuple(asio::use_awaitable));
        if (writeError) {
            break;
        }
    }
    bridge->close();
}

asio::awaitable<void> toRelay(std::shared_ptr<Bridge> bridge) {
    std::array<char, webSocketOneCallPayload> chunk;
    for (;;) {
        auto [error, size] =
            co_await bridge->local.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (error) {
            break;
        }
        // Each local read goes out as one binary message, whatever its size. Message borders carry
        // no meaning, since fromRelay writes the payloads back to back.
        bridge->relay.binary(true);
        auto [writeError, written] = co_await bridge->relay.async_write(asio::buffer(chunk.data(), size),
                                                                        asio::as_tuple(asio::use_awaitable));
        if (writeError) {
            break;
        }
    }
    bridge->close();
}

asio::awaitable<void> pump(std::shared_ptr<Bridge> bridge) {
    // as_tuple turns socket errors into values, so a loop ends by returning and && waits for both.
    // The closing handshake therefore never overlaps a read or write of the loops.
    co_await (fromRelay(bridge) && toRelay(bridge));
    // joinRelay took the time limit off, so the close needs one of its own, or a silent service
    // would hold the Bridge for good.
    beast::get_lowest_layer(bridge->relay).expires_after(std::chrono::seconds(2));
    co_await bridge->relay.async_close(websocket::close_code::going_away,
                                       asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<tcp::socket> joinRelay(const HalvexService& service, std::string session,
                                       std::optional<std::string> access) {
    auto executor = co_await asio::this_coro::executor;
    auto request = service.socket("v1/join/" + session, std::move(access));
    auto connecting = connectToService(executor, request.url, std::chrono::seconds(15));
    Relay relay(co_await std::move(connecting));
    // A larger message fails the read, which ends the bridge.
    relay.read_message_max(request.maximumMessageSize);
    relay.write_buffer_bytes(webSocketWriteBufferBytes);
    relay.set_option(
        websocket::stream_base::decorator([authorization = request.authorization](auto& upgrade) {
            if (authorization) {
                upgrade.set(beast::http::field::authorization, *authorization);
            }
        }));
    co_await relay.async_handshake(request.url.encoded_host_and_port(), request.url.encoded_target(),
                                   asio::use_awaitable);
    // The 15 seconds were for connecting and both handshakes; left in place they would cut off the
    // running session.
    beast::get_lowest_layer(relay).expires_never();

    // Port 0 lets the system pick a free port, which local_endpoint then reports. The connect can
    // finish before the accept is called, because the listening socket queues it, so one coroutine
    // can do both in turn. The acceptor closes on return.
    tcp::acceptor acceptor(executor, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket tls(executor);
    co_await tls.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    auto local = co_await acceptor.async_accept(asio::use_awaitable);
    // The bridge's own side writes what the relay brings at once; the session's side is the session's to set.
    setInteractive(local);
    auto bridge = std::make_shared<Bridge>(Bridge{std::move(relay), std::move(local)});
    asio::co_spawn(executor, pump(bridge), [](std::exception_ptr error) {
        if (error) {
            std::cerr << "halvex-viewer: the relay bridge failed." << std::endl;
        }
    });
    co_return tls;
}

}  // namespace halvex::viewer
