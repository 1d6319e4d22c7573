#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>

#include <string>
#include <tuple>
#include <vector>

#include "RelayFixture.h"
#include "app/base/RemoteError.h"
#include "app/relay/RelayTunnel.h"

namespace halvex::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// One direction of a long copy: every byte is a function of its offset, so the reader checks each one.
struct Stream {
    unsigned seed;
    bool stop = false;
    bool writing = true;
    std::size_t sent = 0;
    std::size_t received = 0;
    bool intact = true;

    char at(std::size_t offset) const { return static_cast<char>((offset * seed + offset / 251) & 0xff); }
    bool finished() const { return !writing && received == sent; }
};

asio::awaitable<void> writeUntilStopped(tcp::socket& socket, Stream& stream) {
    std::string piece(3 * 65536 + 17, '\0');
    while (!stream.stop) {
        for (std::size_t i = 0; i < piece.size(); ++i) {
            piece[i] = stream.at(stream.sent + i);
        }
        co_await asio::async_write(socket, asio::buffer(piece), asio::use_awaitable);
        stream.sent += piece.size();
    }
    stream.writing = false;
}

asio::awaitable<void> readChecking(tcp::socket& socket, Stream& stream) {
    std::vector<char> chunk(100000);
    for (;;) {
        auto count = co_await socket.async_read_some(asio::buffer(chunk), asio::use_awaitable);
        for (std::size_t i = 0; i < count; ++i) {
            stream.intact = stream.intact && chunk[i] == stream.at(stream.received + i);
        }
        stream.received += count;
    }
}

// A session socket, the local listener it is tunnelled to, and the tunnel running.
class RelayTunnelTest : public RelayFixture {
  protected:
    void startTunnel(TokenSource access = {}, std::chrono::steady_clock::duration renewal = 120s) {
        auto [opened, served] = open("v1/session/abc");
        socket = opened;
        peer = served;
        ASSERT_TRUE(peer);
        RelayTunnel tunnel(socket, listener.local_endpoint());
        tunnelPort = tunnel.localPort();
        running = spawn(tunnel.run(std::move(access), renewal));
        listener.async_accept([this](boost::system::error_code error, tcp::socket accepted) {
            if (!error) {
                connection.emplace(std::move(accepted));
            }
        });
        ASSERT_TRUE(runUntil([&] { return connection.has_value(); }));
    }

    // Reads from the listener's side until the stream ends or `count` bytes arrived.
    std::string readListener(std::size_t count) {
        std::string bytes;
        std::vector<char> chunk(count);
        bool finished = false;
        std::function<void()> next = [&] {
            connection->async_read_some(asio::buffer(chunk.data(), count - bytes.size()),
                                        [&](boost::system::error_code error, std::size_t read) {
                                            bytes.append(chunk.data(), read);
                                            if (error || bytes.size() >= count) {
                                                finished = true;
                                            } else {
                                                next();
                                            }
                                        });
        };
        next();
        runUntil([&] { return finished; });
        return bytes;
    }

    bool listenerClosed() {
        char byte;
        bool ended = false;
        bool done = false;
        connection->async_read_some(
            asio::buffer(&byte, 1), [&](boost::system::error_code error, std::size_t) {
                ended = error == asio::error::eof || error == asio::error::connection_reset;
                done = true;
            });
        runUntil([&] { return done; });
        return ended;
    }

    tcp::acceptor listener{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::shared_ptr<RelaySocket> socket;
    std::shared_ptr<TestRelayServer::Peer> peer;
    std::shared_ptr<Running> running;
    std::optional<tcp::socket> connection;
    std::uint16_t tunnelPort = 0;
};

TEST_F(RelayTunnelTest, TheListenerSeesTheConnectionComeFromTheTunnelsOwnPort) {
    startTunnel();
    EXPECT_NE(tunnelPort, 0);
    EXPECT_NE(tunnelPort, listener.local_endpoint().port());
    EXPECT_EQ(connection->remote_endpoint().port(), tunnelPort);
}

TEST_F(RelayTunnelTest, ListenerBytesArriveInOrderInChunksOfAtMost65536) {
    startTunnel();
    std::string sent(200000, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    }
    bool written = false;
    asio::async_write(*connection, asio::buffer(sent),
                      [&](boost::system::error_code, std::size_t) { written = true; });
    ASSERT_TRUE(runUntil([&] { return written && peer->binaryBytes().size() == sent.size(); }));
    EXPECT_TRUE(peer->binaryBytes() == sent) << "bytes differ";
    for (auto size : peer->binarySizes()) {
        EXPECT_GE(size, 1u);
        EXPECT_LE(size, RelayTunnel::chunkSize);
    }
    EXPECT_TRUE(peer->texts().empty());
}

// Bytes from the listener and from the tablet's end cross at once, with the token's renewal texts
// written between the binary messages, and arrive unchanged and in order on both sides.
TEST_F(RelayTunnelTest, BytesCrossBothWaysAtOnceBetweenRenewals) {
    int tokens = 0;
    startTunnel([&tokens]() -> asio::awaitable<std::string> { co_return "t" + std::to_string(++tokens); },
                20ms);
    tcp::socket tablet(io);
    tablet.connect(tcp::endpoint(asio::ip::address_v4::loopback(), peer->join()));
    Stream up{131};
    Stream down{77};
    for (auto [from, to, stream] : {std::tuple{&*connection, &tablet, &up}, {&tablet, &*connection, &down}}) {
        asio::co_spawn(io, writeUntilStopped(*from, *stream), [](std::exception_ptr) {});
        asio::co_spawn(io, readChecking(*to, *stream), [](std::exception_ptr) {});
    }
    // Renewals that fall while both streams are flowing.
    ASSERT_TRUE(runUntil([&] { return peer->texts().size() >= 3; }));
    up.stop = down.stop = true;
    ASSERT_TRUE(runUntil([&] { return up.finished() && down.finished(); }))
        << up.received << " of " << up.sent << " to the tablet, " << down.received << " of " << down.sent
        << " to the listener";
    EXPECT_GT(up.sent, 0u);
    EXPECT_GT(down.sent, 0u);
    EXPECT_TRUE(up.intact && down.intact) << "bytes differ";
    EXPECT_TRUE(peer->binaryBytes().empty()) << "a binary message was kept instead of relayed";
    EXPECT_FALSE(running->done);
}

TEST_F(RelayTunnelTest, RelayMessagesReachTheListenerUnchanged) {
    startTunnel();
    peer->send(RelayMessage{true, "x"});
    EXPECT_EQ(readListener(1), "x");
    std::string large(65536, 'a');
    peer->send(RelayMessage{true, large});
    peer->send(RelayMessage{true, "end"});
    EXPECT_EQ(readListener(large.size() + 3), large + "end");
    EXPECT_FALSE(running->done);
}

TEST_F(RelayTunnelTest, TextOrEmptyBinaryFromTheRelayClosesBothSides) {
    for (auto message : {RelayMessage{false, R"({"event":"ready"})"}, RelayMessage{true, ""}}) {
        startTunnel();
        peer->send(message);
        ASSERT_TRUE(runUntil([&] { return running->done && peer->ended(); }));
        ASSERT_TRUE(running->failure);
        try {
            std::rethrow_exception(running->failure);
        } catch (const RemoteError& error) {
            EXPECT_EQ(error.kind(), RemoteError::Kind::invalidPacket);
        } catch (...) {
            ADD_FAILURE() << "another error";
        }
        EXPECT_EQ(peer->closeCode(), 1001);
        EXPECT_TRUE(listenerClosed());
        connection.reset();
    }
}

TEST_F(RelayTunnelTest, TheListenerClosingEndsTheTunnelWithGoingAway) {
    startTunnel();
    connection->shutdown(tcp::socket::shutdown_send);
    ASSERT_TRUE(runUntil([&] { return running->done && peer->ended(); }));
    EXPECT_FALSE(running->failure);
    EXPECT_EQ(peer->closeCode(), 1001);
}

TEST_F(RelayTunnelTest, CancellingClosesBothSidesWhileBothPumpsWait) {
    startTunnel();
    // Both pumps reach their waits before the cancel.
    runQuietPeriod(20ms);
    running->cancel();
    ASSERT_TRUE(runUntil([&] { return running->done && peer->ended(); }));
    EXPECT_EQ(peer->closeCode(), 1001);
    EXPECT_TRUE(listenerClosed());
}

TEST_F(RelayTunnelTest, TheRelayClosingEndsTheTunnelAndTheLocalConnection) {
    startTunnel();
    peer->close();
    ASSERT_TRUE(runUntil([&] { return running->done; }));
    EXPECT_TRUE(running->failure);
    EXPECT_TRUE(listenerClosed());
}

TEST_F(RelayTunnelTest, WithAnAccountATokenIsRenewedEveryPeriod) {
    int tokens = 0;
    startTunnel(
        [&tokens]() -> asio::awaitable<std::string> { co_return "fresh-" + std::to_string(++tokens); },
        150ms);
    ASSERT_TRUE(runUntil([&] { return peer->texts().size() >= 2; }));
    EXPECT_EQ(boost::json::parse(peer->texts()[0]), boost::json::parse(R"({"access":"fresh-1"})"));
    EXPECT_EQ(boost::json::parse(peer->texts()[1]), boost::json::parse(R"({"access":"fresh-2"})"));
    EXPECT_FALSE(running->done);
}

TEST_F(RelayTunnelTest, WithoutAnAccountNothingIsRenewed) {
    startTunnel({}, 50ms);
    peer->send(RelayMessage{true, "ping"});
    EXPECT_EQ(readListener(4), "ping");
    // Six renewal periods pass without a renewal.
    runQuietPeriod(300ms);
    EXPECT_TRUE(peer->texts().empty());
}

TEST_F(RelayTunnelTest, AFailedRenewalEndsTheTunnel) {
    startTunnel(
        []() -> asio::awaitable<std::string> {
            throw RemoteError::unavailable("Sem token.");
            co_return "";
        },
        50ms);
    ASSERT_TRUE(runUntil([&] { return running->done && peer->ended(); }));
    EXPECT_TRUE(running->failure);
    EXPECT_EQ(peer->closeCode(), 1001);
}

}  // namespace
}  // namespace halvex::test
