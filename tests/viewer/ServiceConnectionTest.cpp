// The viewer's connection to the service: plain for http, TLS for https and wss, and then only to a
// certificate that an authority named by SSL_CERT_FILE signed for the host of the address.
#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <cstdlib>

#include "TestAuthority.h"
#include "support/TestHttpServer.h"
#include "tools/viewer/ServiceConnection.h"

namespace halvex::viewer {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using test::TestAuthority;

// Accepts one connection and, given a certificate, completes the server's side of its handshake if the
// client lets it.
asio::awaitable<void> serveOnce(tcp::acceptor& acceptor, std::shared_ptr<asio::ssl::context> tls) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    if (!tls) {
        co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
}

std::shared_ptr<asio::ssl::context> serverContext(
    const std::pair<std::filesystem::path, std::filesystem::path>& files) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    context->use_certificate_chain_file(files.first.string());
    context->use_private_key_file(files.second.string(), asio::ssl::context::pem);
    return context;
}

// Whether the connection the viewer got is TLS.
asio::awaitable<bool> overTls(Executor executor, boost::urls::url url) {
    auto connecting = connectToService(executor, url, std::chrono::seconds(10));
    auto stream = co_await std::move(connecting);
    co_return stream.tls() != nullptr;
}

class ServiceConnectionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        trusted = new TestAuthority;
        // Read once, when the process's TLS context is made.
        ::setenv("SSL_CERT_FILE", trusted->authority().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete trusted;
        trusted = nullptr;
    }

    // Whether the viewer connects to `scheme`://`host` with a server that shows `tls` (none: plain TCP);
    // `secure` tells whether the connection it got is TLS.
    bool connects(const std::string& scheme, const std::string& host, std::shared_ptr<asio::ssl::context> tls,
                  bool* secure = nullptr) {
        asio::io_context io;
        tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        asio::co_spawn(io, serveOnce(acceptor, tls), [](std::exception_ptr) {});
        auto address = scheme + "://" + host + ":" + std::to_string(acceptor.local_endpoint().port()) + "/x";
        auto url = boost::urls::parse_uri(address);
        try {
            auto tls = test::runUntilDone(io, overTls(io.get_executor(), *url));
            if (secure) {
                *secure = tls;
            }
            return true;
        } catch (const std::exception& error) {
            last = error.what();
            return false;
        }
    }

    static TestAuthority* trusted;
    std::string last;
};

TestAuthority* ServiceConnectionTest::trusted = nullptr;

TEST_F(ServiceConnectionTest, TlsGoesOnlyToACertificateOfATrustedAuthorityForTheAddressHost) {
    auto named = serverContext({trusted->certificate(), trusted->privateKey()});
    bool secure = false;
    EXPECT_TRUE(connects("https", "127.0.0.1", named, &secure)) << last;
    EXPECT_TRUE(secure);
    EXPECT_TRUE(connects("wss", "localhost", named)) << last;

    EXPECT_FALSE(
        connects("https", "127.0.0.1", serverContext(trusted->issue("elsewhere", "DNS:elsewhere.example"))))
        << "a certificate for another host";
    TestAuthority stranger;
    EXPECT_FALSE(connects("wss", "127.0.0.1", serverContext({stranger.certificate(), stranger.privateKey()})))
        << "a certificate of an authority the viewer was not told to trust";
}

TEST_F(ServiceConnectionTest, PlainAddressesGetAPlainConnection) {
    bool secure = true;
    EXPECT_TRUE(connects("http", "127.0.0.1", nullptr, &secure)) << last;
    EXPECT_FALSE(secure);
    EXPECT_TRUE(connects("ws", "127.0.0.1", nullptr, &secure)) << last;
    EXPECT_FALSE(secure);
}

}  // namespace
}  // namespace halvex::viewer
