#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <cstring>
#include <thread>

#include "support/WaitUntil.h"
#include "tools/service/RelayPump.h"

namespace halvex {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using tcp = asio::ip::tcp;
using Client = websocket::stream<tcp::socket>;

// An io_context run by a thread of its own, as the service's connection threads and its state are.
struct Running {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
    ~Running() {
        work.reset();
        io.stop();
        thread.join();
    }
};

// A message whose first four bytes say its place in the stream, of a size that varies with it.
std::string numbered(std::uint32_t index, std::size_t size) {
    std::string message(std::max<std::size_t>(size, 4), static_cast<char>('a' + index % 26));
    std::memcpy(message.data(), &index, 4);
    return message;
}

std::uint32_t indexOf(const std::string& message) {
    std::uint32_t index = 0;
    std::memcpy(&index, message.data(), std::min<std::size_t>(4, message.size()));
    return index;
}

std::string readMessage(Client& client) {
    beast::flat_buffer buffer;
    client.read(buffer);
    return beast::buffers_to_string(buffer.data());
}

class RelayPumpTest : public ::testing::Test {
  protected:
    // The service's end of a client connection, accepted onto `on`.
    std::shared_ptr<service::WebSocket> accept(Running& on, Client& client) {
        client.next_layer().connect(acceptor.local_endpoint());
        auto socket = acceptor.accept(asio::any_io_executor(on.io.get_executor()));
        auto end = std::make_shared<service::WebSocket>(
            service::ServiceStream(beast::tcp_stream(std::move(socket))));
        auto accepted = end->async_accept(asio::use_future);
        client.handshake("127.0.0.1", "/");
        accepted.get();
        return end;
    }

    // `count` messages from `from` read in order at `to`.
    void carry(Client& from, Client& to, std::uint32_t count, std::size_t& bytes) {
        std::thread writer([&] {
            from.binary(true);
            for (std::uint32_t index = 0; index < count; ++index) {
                from.write(asio::buffer(numbered(index, 1 + index * 997 % 60000)));
            }
        });
        for (std::uint32_t index = 0; index < count; ++index) {
            auto message = readMessage(to);
            EXPECT_TRUE(to.got_binary());
            ASSERT_EQ(indexOf(message), index);
            EXPECT_EQ(message, numbered(index, 1 + index * 997 % 60000));
            bytes += message.size();
        }
        writer.join();
    }

    Running hostThread, tabletThread, state;
    asio::io_context clients;
    tcp::acceptor acceptor{clients, {asio::ip::address_v4::loopback(), 0}};
    Client host{clients}, tablet{clients};
};

TEST_F(RelayPumpTest, EndsOnTwoThreadsCarryBothWaysInOrderAndASlowReaderHoldsBackItsSender) {
    auto hostEnd = accept(hostThread, host);
    auto tabletEnd = accept(tabletThread, tablet);
    std::atomic<std::uint64_t> relayed{0};
    std::atomic<int> renewals{0};
    service::RelayPump pump(hostEnd, tabletEnd, relayed,
                            [&](std::string access, bool fromHost) -> asio::awaitable<bool> {
                                renewals += access == "renewed" && fromHost;
                                co_return true;
                            });
    auto relaying = asio::co_spawn(state.io, pump.run(), asio::use_future);
    EXPECT_EQ(readMessage(host), R"({"event":"ready"})");

    std::size_t bytes = 0;
    carry(host, tablet, 150, bytes);
    // A renewal is the service's, not the other end's.
    host.text(true);
    host.write(asio::buffer(std::string(R"({"access":"renewed"})")));
    carry(tablet, host, 150, bytes);
    carry(host, tablet, 1, bytes);
    EXPECT_EQ(renewals, 1);

    // The tablet stops reading: the host's sends stall once the sockets' buffers are full, instead of
    // piling up in the service.
    constexpr std::uint32_t flood = 2000;
    constexpr std::size_t floodMessage = 65536 - 16;
    std::atomic<std::uint32_t> sent{0};
    std::thread writer([&] {
        host.binary(true);
        for (std::uint32_t index = 0; index < flood; ++index) {
            host.write(asio::buffer(numbered(index, floodMessage)));
            ++sent;
        }
    });
    std::uint32_t seen = 0;
    // Stalled once a check finds no message written since the one before it.
    bool stalled = test::waitUntil(
        [&] { return std::exchange(seen, sent.load()) == sent.load() && seen > 0; }, 20s, 300ms);
    EXPECT_TRUE(stalled);
    EXPECT_LT(sent.load(), flood / 2) << "the relay took messages its reader had not taken";
    for (std::uint32_t index = 0; index < flood; ++index) {
        auto message = readMessage(tablet);
        ASSERT_EQ(indexOf(message), index);
        bytes += message.size();
    }
    writer.join();

    tablet.close(websocket::close_code::normal);
    beast::flat_buffer rest;
    beast::error_code ended;
    host.read(rest, ended);
    EXPECT_TRUE(ended) << "the tablet leaving closes the host's end";
    ASSERT_EQ(relaying.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(relaying.get(), bytes);
    EXPECT_EQ(relayed.load(), bytes);
}

}  // namespace
}  // namespace halvex
