// The service's TLS stream against Asio's own TLS client on loopback: WebSocket messages of every size both
// ways at once, through a key update, and the ends of a connection told as Asio's stream tells them.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "TestAuthority.h"
#include "support/TestHttpServer.h"
#include "tools/service/SignalSocket.h"

namespace halvex {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Client = asio::ssl::stream<tcp::socket>;

// Messages whose sizes fall on and around the records' edges, each byte telling its message and place.
const std::vector<std::size_t> sizes{1, 100, 16383, 16384, 16385, 65528, 65536, 300000, 1 << 20};

// Fills the text with the side's letter and puts a digit at every 997th byte, telling block and
// message: in message 3, byte 0 is '3' and byte 997 is '4'. 997 does not divide 16384, so the
// digits shift from record to record and a lost, doubled or swapped stretch can be seen. `index`
// must be below sizes.size().
std::string message(std::size_t index, char side) {
    std::string text(sizes[index], side);
    for (std::size_t at = 0; at < text.size(); at += 997) {
        text[at] = static_cast<char>('0' + (at / 997 + index) % 10);
    }
    return text;
}

class TlsStreamTest : public ::testing::Test {
  protected:
    TlsStreamTest() {
        // The certificate goes first: OpenSSL then checks that the private key belongs to it when
        // the key is loaded.
        server.use_certificate_chain_file(authority.certificate().string());
        server.use_private_key_file(authority.privateKey().string(), asio::ssl::context::pem);
        // OpenSSL frees a connection's record buffers while they are empty, so the stream is
        // tested with buffers that come and go between records.
        SSL_CTX_set_mode(server.native_handle(), SSL_MODE_RELEASE_BUFFERS);
        client.set_verify_mode(asio::ssl::verify_none);
        acceptor.listen();
    }

    // The server's end of the next connection, as the service makes it, and the client's end, both past
    // their handshakes; the server's end is null when its handshake failed, with the error in `refused`.
    asio::awaitable<std::pair<std::unique_ptr<service::ServiceStream>, std::unique_ptr<Client>>> connect(
        boost::system::error_code& refused) {
        auto near = std::make_unique<Client>(io, client);
        // With use_awaitable nothing starts until the await, so the accept begins after the
        // connect has finished. The connect can finish alone because the system completes the TCP
        // handshake for a listening socket.
        auto accepting = acceptor.async_accept(asio::use_awaitable);
        co_await near->next_layer().async_connect(acceptor.local_endpoint(), asio::use_awaitable);
        auto far = std::make_unique<service::ServiceStream>(beast::tcp_stream(co_await std::move(accepting)),
                                                            server);
        // A coroutine made by a lambda reads its captures from the lambda object, so both lambdas
        // are locals that live until the joint wait below is over.
        auto serverEnd = [&]() -> asio::awaitable<boost::system::error_code> {
            // as_tuple returns the error as a value. An exception here would cancel the other
            // end's handshake, and its own error would be lost.
            auto [error] = co_await far->tls()->async_handshake(asio::ssl::stream_base::server,
                                                                asio::as_tuple(asio::use_awaitable));
            co_return error;
        };
        auto clientEnd = [&]() -> asio::awaitable<boost::system::error_code> {
            auto [error] = co_await near->async_handshake(asio::ssl::stream_base::client,
                                                          asio::as_tuple(asio::use_awaitable));
            co_return error;
        };
        // Both ends run together, as each waits for what the other sends; awaited one after the
        // other, the first would never finish.
        auto [serverError, clientError] = co_await (serverEnd() && clientEnd());
        refused = serverError;
        // When only the client failed, `far` is null while `refused` is clear, so callers must
        // test `far` and not the error.
        if (refused || clientError) {
            far.reset();
        }
        co_return std::pair(std::move(far), std::move(near));
    }

    asio::io_context io;
    test::TestAuthority authority;
    asio::ssl::context server{asio::ssl::context::tls_server};
    asio::ssl::context client{asio::ssl::context::tls_client};
    // Port 0 lets the system choose a free port; connect() reads the chosen one from
    // local_endpoint().
    tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
};

// Sends every message, then reads as many, checking each; the client asks for a key update after its first.
template <typename Socket>
asio::awaitable<std::size_t> talk(Socket& socket, char mine, char theirs, SSL* updating) {
    auto send = [&]() -> asio::awaitable<void> {
        for (std::size_t index = 0; index < sizes.size(); ++index) {
            socket.binary(true);
            auto text = message(index, mine);
            co_await socket.async_write(asio::buffer(text), asio::use_awaitable);
            // SSL_key_update only marks the update: it travels with the next write, here message 1
            // of 100 bytes. It must fall between writes, as OpenSSL refuses it while one is
            // pending, and it needs TLS 1.3. REQUESTED makes the other end change its sending key
            // as well.
            if (updating && index == 0) {
                SSL_key_update(updating, SSL_KEY_UPDATE_REQUESTED);
            }
        }
    };
    auto receive = [&]() -> asio::awaitable<std::size_t> {
        std::size_t right = 0;
        for (std::size_t index = 0; index < sizes.size(); ++index) {
            beast::flat_buffer buffer;
            co_await socket.async_read(buffer, asio::use_awaitable);
            // A wrong message only lowers the count; the reading goes on, so the other end's
            // writes are not left stuck.
            right += beast::buffers_to_string(buffer.data()) == message(index, theirs);
        }
        co_return right;
    };
    // Sending and receiving overlap. If both ends first wrote all their messages, up to 1 MiB
    // each, full socket buffers could leave both waiting for a reader. send() gives void, so the
    // result is receive()'s count alone.
    co_return co_await (send() && receive());
}

TEST_F(TlsStreamTest, AWebSocketCarriesMessagesOfEverySizeBothWaysAtOnceThroughAKeyUpdate) {
    auto [serverRight, clientRight] =
        test::runUntilDone(io, [&]() -> asio::awaitable<std::tuple<std::size_t, std::size_t>> {
            boost::system::error_code refused;
            auto [far, near] = co_await connect(refused);
            EXPECT_FALSE(refused) << refused.message();
            if (!far) {
                co_return std::tuple(std::size_t(0), std::size_t(0));
            }
            service::WebSocket serverSocket(std::move(*far));
            websocket::stream<Client> clientSocket(std::move(*near));
            // The accept waits for the upgrade request that the client's handshake sends, so the
            // two must run at once.
            co_await (serverSocket.async_accept(asio::use_awaitable) &&
                      clientSocket.async_handshake("127.0.0.1", "/", asio::use_awaitable));
            // Only the client starts a key update; the server is passed null and has just to
            // answer it.
            co_return co_await (talk(serverSocket, 's', 'c', nullptr) &&
                                talk(clientSocket, 'c', 's', clientSocket.next_layer().native_handle()));
        }());
    EXPECT_EQ(serverRight, sizes.size()) << "the server read the client's messages as sent";
    EXPECT_EQ(clientRight, sizes.size()) << "the client read the server's messages as sent";
}

TEST_F(TlsStreamTest, TheEndsOfAConnectionAreToldAsAsiosStreamTellsThem) {
    struct Case {
        const char* name;
        bool closeNotify;
        boost::system::error_code told;
    };
    for (const auto& end : {Case{"close_notify first", true, asio::error::eof},
                            Case{"the connection cut", false, asio::ssl::error::stream_truncated}}) {
        auto told = test::runUntilDone(io, [&]() -> asio::awaitable<boost::system::error_code> {
            boost::system::error_code refused;
            auto [far, near] = co_await connect(refused);
            if (!far) {
                co_return refused;
            }
            auto readEnd = [&]() -> asio::awaitable<boost::system::error_code> {
                char byte = 0;
                auto [error, size] = co_await far->async_read_some(asio::buffer(&byte, 1),
                                                                   asio::as_tuple(asio::use_awaitable));
                // Ends the client's shutdown too, which waits for a close_notify in return.
                boost::system::error_code ignored;
                near->next_layer().close(ignored);
                co_return error;
            };
            if (!end.closeNotify) {
                // Its end of stream without TLS's own: closing with the session tickets unread would reset.
                near->next_layer().shutdown(tcp::socket::shutdown_send);
                co_return co_await readEnd();
            }
            auto shutDown = [&]() -> asio::awaitable<void> {
                // The error is dropped: readEnd() closes the socket under this shutdown, and an
                // exception from it would replace the result the test wants.
                co_await near->async_shutdown(asio::as_tuple(asio::use_awaitable));
            };
            co_return co_await (shutDown() && readEnd());
        }());
        EXPECT_EQ(told, end.told) << end.name << ": " << told.message();
    }
}

TEST_F(TlsStreamTest, AClientRefusedInTheHandshakeHearsWhyBeforeTheConnectionCloses) {
    // The service's floor, and a client that offers only TLS 1.1.
    SSL_CTX_set_min_proto_version(server.native_handle(), TLS1_2_VERSION);
    // OpenSSL 3 allows TLS 1.1's SHA-1 signatures only at level 0; at a higher level the client
    // could fail by itself, without an alert from the server.
    SSL_CTX_set_security_level(client.native_handle(), 0);
    SSL_CTX_set_max_proto_version(client.native_handle(), TLS1_1_VERSION);
    auto [serverError, clientError] = test::runUntilDone(
        io, [&]() -> asio::awaitable<std::tuple<boost::system::error_code, boost::system::error_code>> {
            // Done here and not through connect(), which keeps the client's error to itself.
            Client near(io, client);
            auto accepting = acceptor.async_accept(asio::use_awaitable);
            co_await near.next_layer().async_connect(acceptor.local_endpoint(), asio::use_awaitable);
            service::ServiceStream far(beast::tcp_stream(co_await std::move(accepting)), server);
            auto serverEnd = [&]() -> asio::awaitable<boost::system::error_code> {
                auto [error] = co_await far.tls()->async_handshake(asio::ssl::stream_base::server,
                                                                   asio::as_tuple(asio::use_awaitable));
                // What was not written by now never reaches the client.
                far.next_layer().close();
                co_return error;
            };
            auto clientEnd = [&]() -> asio::awaitable<boost::system::error_code> {
                auto [error] = co_await near.async_handshake(asio::ssl::stream_base::client,
                                                             asio::as_tuple(asio::use_awaitable));
                co_return error;
            };
            co_return co_await (serverEnd() && clientEnd());
        }());
    EXPECT_EQ(serverError.category(), asio::error::get_ssl_category()) << serverError.message();
    // OpenSSL reports a received alert as reason 1000 plus the alert's number: protocol_version is
    // 70, so this is 1070. A connection closed without the alert would give another error.
    EXPECT_EQ(ERR_GET_REASON(static_cast<unsigned long>(clientError.value())),
              SSL_R_TLSV1_ALERT_PROTOCOL_VERSION)
        << "the client heard the alert: " << clientError.message();
}

}  // namespace
}  // namespace halvex
