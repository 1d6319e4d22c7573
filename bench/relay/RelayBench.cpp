// Tunnel throughput through RelayTunnel and a Beast WebSocket on loopback, one direction and then both,
// beside a direct loopback TCP copy of the same bytes in the same run.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <functional>

#include "app/account/HalvexService.h"
#include "app/relay/RelayTunnel.h"
#include "support/TestRelayServer.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using halvex::test::TestRelayServer;

namespace {

constexpr std::size_t total = 32u << 20;

void runUntil(asio::io_context& io, const std::function<bool()>& done) {
    while (!done()) {
        io.restart();
        io.run_for(std::chrono::milliseconds(1));
    }
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes `total` bytes on `socket` and reads `total` bytes from `from`, counting what arrived.
asio::awaitable<void> writeAll(tcp::socket& socket) {
    std::string chunk(65536, 'x');
    for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
        co_await asio::async_write(socket, asio::buffer(chunk), asio::use_awaitable);
    }
}

asio::awaitable<void> readAll(tcp::socket& socket, std::size_t& received) {
    std::vector<char> chunk(65536);
    while (received < total) {
        received += co_await socket.async_read_some(asio::buffer(chunk), asio::use_awaitable);
    }
}

void ignore(std::exception_ptr) {}

double direct(asio::io_context& io) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    auto server = acceptor.accept();
    std::size_t received = 0;
    auto start = std::chrono::steady_clock::now();
    asio::co_spawn(io, writeAll(client), ignore);
    asio::co_spawn(io, readAll(server, received), ignore);
    runUntil(io, [&] { return received >= total; });
    return total / seconds(start) / 1e6;
}

std::pair<double, double> tunnelled(asio::io_context& io) {
    TestRelayServer relay(io.get_executor());
    halvex::HalvexService service(io.get_executor(), relay.url());
    tcp::acceptor listener(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto socket = halvex::RelaySocket::make(io.get_executor(), service.socket("v1/session/bench"));
    socket->resume();
    runUntil(io, [&] { return !relay.peers().empty(); });
    auto peer = relay.peers().back();
    halvex::RelayTunnel tunnel(socket, listener.local_endpoint());
    asio::co_spawn(io, tunnel.run({}), ignore);
    std::optional<tcp::socket> accepted;
    listener.async_accept(
        [&](boost::system::error_code, tcp::socket socket) { accepted.emplace(std::move(socket)); });
    runUntil(io, [&] { return accepted.has_value(); });
    auto& local = *accepted;
    tcp::socket tablet(io);
    tablet.connect(tcp::endpoint(asio::ip::address_v4::loopback(), peer->join()));

    std::size_t atTablet = 0;
    auto start = std::chrono::steady_clock::now();
    asio::co_spawn(io, writeAll(local), ignore);
    asio::co_spawn(io, readAll(tablet, atTablet), ignore);
    runUntil(io, [&] { return atTablet >= total; });
    double one = total / seconds(start) / 1e6;

    atTablet = 0;
    std::size_t atListener = 0;
    start = std::chrono::steady_clock::now();
    asio::co_spawn(io, writeAll(local), ignore);
    asio::co_spawn(io, writeAll(tablet), ignore);
    asio::co_spawn(io, readAll(tablet, atTablet), ignore);
    asio::co_spawn(io, readAll(local, atListener), ignore);
    runUntil(io, [&] { return atTablet >= total && atListener >= total; });
    double both = 2 * total / seconds(start) / 1e6;
    socket->close();
    return {one, both};
}

}  // namespace

int main() {
    asio::io_context io;
    auto copy = direct(io);
    auto [one, both] = tunnelled(io);
    std::printf("direct TCP copy:        %8.1f MB/s\n", copy);
    std::printf("tunnel, one direction:  %8.1f MB/s (%.2f of direct)\n", one, one / copy);
    std::printf("tunnel, both (sum):     %8.1f MB/s (%.2f of direct)\n", both, both / copy);
    return 0;
}
