// halvex-service speaking TLS itself, with a certificate of an authority made by openssl for the test and
// trusted by the host's own clients through SSL_CERT_FILE: sign-in and profile over https, presence over wss.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <cstdlib>

#include "RawConnection.h"
#include "ServiceProcess.h"
#include "TestAuthority.h"
#include "app/account/HalvexService.h"
#include "app/relay/RelaySocket.h"
#include "support/TestHttpServer.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using test::ServiceProcess;

class ServiceTlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The host's TLS context and dev-browser's curl trust what these name.
        ::setenv("SSL_CERT_FILE", authority.authority().c_str(), 1);
        ::setenv("CURL_CA_BUNDLE", authority.authority().c_str(), 1);
    }

    test::TestAuthority authority;
    boost::asio::io_context io;
};

TEST_F(ServiceTlsTest, TheHostSignsInOverHttpsAndKeepsPresenceOverWss) {
    ServiceProcess service({"--auto-approve", "--user", "7:Ana:ana@example.com", "--certificate",
                            authority.certificate().string(), "--private-key",
                            authority.privateKey().string()});
    ASSERT_TRUE(service.url().starts_with("https://127.0.0.1:")) << service.url();
    HalvexService client(io.get_executor(), service.url());
    const std::string verifier(50, 'v');
    auto callback = test::devBrowserCallback(client.authorizationURL("s", verifier));
    ASSERT_NE(callback.find("code="), std::string::npos) << "curl followed the https sign-in";
    auto code = callback.substr(callback.find("code=") + 5);
    auto grant = test::runUntilDone(io, client.redeem(code.substr(0, code.find('&')), verifier));
    EXPECT_EQ(test::runUntilDone(io, client.account(grant.access)).email, "ana@example.com");

    auto presence = RelaySocket::make(
        io.get_executor(), client.socket("v1/presence/6f1c2d3e-4a5b-4c6d-8e7f-901234567890", grant.access,
                                         {{"name", "Mesa"}, {"fingerprint", std::string(64, 'a')}}));
    presence->resume();
    auto online = test::runUntilDone(io, presence->receive());
    EXPECT_EQ(online.data, R"({"event":"online"})");
    presence->close();

    auto port = static_cast<unsigned short>(std::stoi(service.url().substr(service.url().rfind(':') + 1)));
    EXPECT_EQ(test::rawRequest(port, "GET", "/healthz"), 0u) << "nothing is served in the clear";
}

// A TLS 1.2 client offering only `suite`: whether the service completes the handshake with it.
bool acceptsTls12(unsigned short port, const char* suite) {
    boost::asio::io_context io;
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
    SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(context.native_handle(), suite);
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(io, context);
    stream.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    boost::system::error_code refused;
    stream.handshake(boost::asio::ssl::stream_base::client, refused);
    return !refused;
}

TEST_F(ServiceTlsTest, TlsOneTwoOffersForwardSecrecyWithAeadOnly) {
    ServiceProcess service({"--certificate", authority.certificate().string(), "--private-key",
                            authority.privateKey().string()});
    auto port = static_cast<unsigned short>(std::stoi(service.url().substr(service.url().rfind(':') + 1)));
    for (const auto* suite : {"ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256",
                              "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305"}) {
        EXPECT_TRUE(acceptsTls12(port, suite)) << suite;
    }
    for (const auto* suite : {"ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA", "AES128-SHA",
                              "AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA384"}) {
        EXPECT_FALSE(acceptsTls12(port, suite)) << suite << " (CBC, or no forward secrecy)";
    }
}

}  // namespace
}  // namespace halvex
