// Failures of real connections in the words shown on this computer, the system's own words kept for the log.
#include "app/base/FailureReason.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/system_error.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <thread>

#include "support/TestCertificate.h"

namespace halvex {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

TEST(FailureReasonTest, ARefusedConnectionIsSaidSoWithTheSystemsWordsForTheLog) {
    asio::io_context io;
    // A port that was just listened on and closed: nothing accepts there.
    tcp::acceptor closed(io, {asio::ip::address_v4::loopback(), 0});
    auto endpoint = closed.local_endpoint();
    closed.close();
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect(endpoint, error);
    ASSERT_TRUE(error);
    EXPECT_EQ(failureReason(error), "a conexão foi recusada");
    EXPECT_EQ(failureCause(boost::system::system_error(error)),
              "a conexão foi recusada (Connection refused)");
}

TEST(FailureReasonTest, AServerCertificateThatIsNotTrustedIsToldApartFromOtherTlsFailures) {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    std::thread server([&] {
        asio::ssl::stream<tcp::socket> stream(acceptor.accept(), *test::TestCertificate::server());
        boost::system::error_code ignored;
        stream.handshake(asio::ssl::stream_base::server, ignored);
    });
    // A client that checks the certificate against the system's authorities, which do not know it.
    asio::ssl::context checking(asio::ssl::context::tls_client);
    checking.set_default_verify_paths();
    checking.set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::stream<tcp::socket> client(io, checking);
    client.lowest_layer().connect(acceptor.local_endpoint());
    boost::system::error_code error;
    client.handshake(asio::ssl::stream_base::client, error);
    client.lowest_layer().close();
    server.join();
    ASSERT_TRUE(error);
    EXPECT_EQ(failureReason(error), "o certificado do servidor não foi aceito") << error.message();
    // Any other reason of the TLS library is a failed secure connection.
    boost::system::error_code version(static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_WRONG_VERSION_NUMBER)),
                                      asio::error::get_ssl_category());
    EXPECT_EQ(failureReason(version), "a conexão segura falhou");
}

}  // namespace
}  // namespace halvex
