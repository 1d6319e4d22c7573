// halvex-service on a PostgreSQL server that goes away and comes back: requests that need the database are
// answered 503 with Retry-After meanwhile, the service stays up, and what it acknowledged before is there
// after.
#include <gtest/gtest.h>


#include "PostgresServer.h"
#include "RawConnection.h"
#include "ServiceProcess.h"
#include "app/account/HalvexService.h"
#include "support/TestHttpServer.h"
#include "support/WaitUntil.h"

namespace halvex {
namespace {

using test::ServiceProcess;

TEST(ServicePostgresTest, ADatabaseThatGoesAwayIsAnsweredWithRetryAfterAndNothingAcknowledgedIsLost) {
    if (!test::PostgresServer::available()) {
        GTEST_SKIP() << "PostgreSQL 15 is not installed";
    }
    test::PostgresServer database;
    boost::asio::io_context io;
    ServiceProcess service({"--auto-approve", "--database", database.address()});
    HalvexService client(io.get_executor(), service.url());
    const std::string verifier(50, 'v');
    auto callback = test::devBrowserCallback(client.authorizationURL("s", verifier));
    auto code = callback.substr(callback.find("code=") + 5);
    auto grant = test::runUntilDone(io, client.redeem(code.substr(0, code.find('&')), verifier));
    auto port = static_cast<unsigned short>(std::stoi(service.url().substr(service.url().rfind(':') + 1)));
    auto macs = [&](std::string* answer) {
        auto connection = test::RawConnection::open(port);
        connection->send("GET /halvex-remote/v1/macs HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                         grant.access + "\r\nConnection: close\r\n\r\n");
        *answer = connection->receive(std::chrono::seconds(10));
        return answer->substr(0, 12);
    };
    std::string answer;
    EXPECT_EQ(macs(&answer), "HTTP/1.1 200") << answer;

    database.stop();
    EXPECT_EQ(macs(&answer), "HTTP/1.1 503") << answer;
    EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << answer;
    EXPECT_EQ(test::rawRequest(port, "GET", "/healthz"), 503u);
    EXPECT_TRUE(service.process().running());

    ASSERT_TRUE(database.start());
    // Answered again once the service has reconnected and written again what it holds.
    EXPECT_TRUE(test::waitUntil([&] { return macs(&answer) == "HTTP/1.1 200"; }, std::chrono::seconds(15),
                                std::chrono::milliseconds(100)))
        << "the token issued before the outage: " << answer;
    EXPECT_EQ(test::rawRequest(port, "GET", "/healthz"), 200u);
}

}  // namespace
}  // namespace halvex
