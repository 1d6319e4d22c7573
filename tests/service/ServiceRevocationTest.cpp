// Revocation in halvex-service reaches what a token opened: presence sockets and relay joins end, a reused
// refresh token ends its family, and a refresh token unused for its lifetime no longer works.
#include <gtest/gtest.h>

#include <filesystem>

#include "RawConnection.h"
#include "ServiceProcess.h"
#include "StoredState.h"
#include "TokenDigest.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using test::openWebSocket;
using test::rawRequest;
using test::ServiceProcess;

// Shared by the presence that is opened and the session requests that are meant to reach it, so
// both speak of the same computer.
const std::string macId = "6F1C2D3E-4A5B-4C6D-8E7F-901234567890";
const std::string presencePath =
    "/halvex-remote/v1/presence/" + macId + "?name=Mesa&fingerprint=" + std::string(64, 'a');

// Each test gets a fresh database and a service running on it. The helpers return the HTTP status,
// so a test can tell a token that works (200) from one that is refused (401).
class ServiceRevocationTest : public ::testing::Test {
  protected:
    // The folder is named after the process id, so tests run in one process share the name;
    // removing it keeps one test's database out of the next.
    void TearDown() override { std::filesystem::remove_all(folder); }

    // `fields` is pasted into the JSON object as it stands, so it must be complete members without
    // the outer braces. The client id is derived from the service's address, as its port changes
    // with every start.
    unsigned post(const std::string& target, const std::string& fields, std::string* answer = nullptr) {
        auto body =
            R"({"client_id":")" + service.url() + R"(/halvex-remote/oauth/client.json",)" + fields + "}";
        return rawRequest(service.port(), "POST", target, body, "127.0.0.1", answer);
    }
    unsigned revoke(const std::string& token) {
        return post("/oauth/revoke", R"("token":")" + token + R"(")");
    }
    // The refreshed pair, or empty ones when the refresh token was refused.
    HalvexGrant refresh(const std::string& token) {
        std::string answer;
        post("/oauth/token",
             R"("grant_type":"refresh_token","resource":")" + service.url() +
                 R"(/mcp/halvexos","refresh_token":")" + token + R"(")",
             &answer);
        // A refused renewal carries neither field, and the tests recognise it by the empty access
        // token.
        HalvexGrant grant;
        grant.access = test::answerField(answer, "access_token");
        grant.refresh = test::answerField(answer, "refresh_token");
        return grant;
    }
    unsigned listing(const std::string& access) {
        return rawRequest(service.port(), "GET", "/halvex-remote/v1/macs", "", "127.0.0.1", nullptr, access);
    }

    // Members are initialised in the order they are declared: the folder must exist before
    // `stored` places a file in it, and `service` needs the address from `stored`. Moving one of
    // them breaks the start.
    std::filesystem::path folder = [] {
        auto made =
            std::filesystem::temp_directory_path() / ("halvex-revocation-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    test::StoredState stored{folder / "service.db"};
    boost::asio::io_context io;
    ServiceProcess service{{"--auto-approve", "--database", stored.database()}};
};

TEST_F(ServiceRevocationTest, RevokingARefreshTokenEndsThePresenceAndRelayJoinsItsFamilyOpened) {
    // Two sign-ins of the same account give two token families, so the test can revoke one and
    // watch the other.
    auto host = test::signedIn(io, service);
    auto tablet = test::signedIn(io, service);
    auto presence = openWebSocket(service.port(), presencePath, host.access);
    ASSERT_TRUE(presence);
    std::string asked;
    ASSERT_EQ(rawRequest(service.port(), "POST", "/halvex-remote/v1/macs/" + macId + "/sessions",
                         R"({"kind":"owner"})", "127.0.0.1", &asked, tablet.access),
              200u);
    auto session = test::answerField(asked, "session");
    auto hostEnd = openWebSocket(service.port(), "/halvex-remote/v1/session/" + session, host.access);
    auto tabletEnd = openWebSocket(service.port(), "/halvex-remote/v1/join/" + session, tablet.access);
    ASSERT_TRUE(hostEnd && tabletEnd);
    // "ready" on the host's end shows that the relay is up before the revocation; a close seen
    // later is then not a join that never completed.
    ASSERT_NE(hostEnd->receiveUntil("ready", 10s).find("ready"), std::string::npos);
    presence->receive(200ms);

    // The host signs out: both its tokens are revoked.
    EXPECT_EQ(revoke(host.refresh), 200u);
    // The presence and the host's end were opened with the revoked family's access token, so they
    // must end at once. The tablet's token is still good: its end closes only because the relay
    // lost the other side, and it is given longer.
    EXPECT_TRUE(presence->closedByPeer(1s)) << "the presence ends within a second";
    EXPECT_TRUE(hostEnd->closedByPeer(1s)) << "the host's end of the relay ends within a second";
    EXPECT_TRUE(tabletEnd->closedByPeer(5s)) << "and the relay with it";
    EXPECT_EQ(listing(host.access), 401u) << "the access token went with its refresh token";
    EXPECT_FALSE(openWebSocket(service.port(), presencePath, host.access));
    // The same request was answered 200 while the presence was open. The tablet's token is still
    // accepted, so 409 comes from the missing presence and not from a refusal of the caller.
    EXPECT_EQ(rawRequest(service.port(), "POST", "/halvex-remote/v1/macs/" + macId + "/sessions",
                         R"({"kind":"owner"})", "127.0.0.1", nullptr, tablet.access),
              409u)
        << "nothing more is signalled to the closed presence";
    EXPECT_EQ(listing(tablet.access), 200u) << "another sign-in of the account keeps working";

    // Revoking an access token alone ends what it opened.
    auto again = openWebSocket(service.port(), presencePath, tablet.access);
    ASSERT_TRUE(again);
    // The refresh token is not sent this time, so the socket must be tied to the access token
    // itself.
    EXPECT_EQ(revoke(tablet.access), 200u);
    EXPECT_TRUE(again->closedByPeer(1s));
}

TEST_F(ServiceRevocationTest, AReusedRefreshTokenEndsItsWholeFamily) {
    auto first = test::signedIn(io, service);
    // The first renewal rotates the token: `first.refresh` is spent from here on and `second`
    // carries the family on.
    auto second = refresh(first.refresh);
    ASSERT_FALSE(second.access.empty());
    auto presence = openWebSocket(service.port(), presencePath, second.access);
    ASSERT_TRUE(presence);

    // A copy of the first refresh token comes back after it was rotated.
    EXPECT_TRUE(refresh(first.refresh).access.empty());
    // This must follow the reuse above. Before it, `second.refresh` would be accepted and rotated,
    // and the test would show nothing about the family.
    EXPECT_TRUE(refresh(second.refresh).access.empty()) << "the family's current refresh token is revoked";
    EXPECT_EQ(listing(second.access), 401u) << "and its access tokens";
    // The access token from the sign-in belongs to the same family, though it was issued before
    // the rotation.
    EXPECT_EQ(listing(first.access), 401u);
    // Another node would find out at its sweep, so this one does too.
    EXPECT_TRUE(presence->closedByPeer(5s));
}

TEST_F(ServiceRevocationTest, ARefreshTokenUnusedForItsLifetimeNoLongerWorks) {
    // Both sign-ins are alike except that the `last_used` of `idle` is set back 61 days, 5,270,400
    // seconds, where the lifetime is 5,184,000. `used` is the control: it shows that age is what
    // refuses the other.
    auto used = test::signedIn(io, service);
    auto idle = test::signedIn(io, service);
    // Sixty-one days without a renewal, against a lifetime of sixty.
    stored.number("UPDATE refresh_tokens SET last_used = " + std::to_string(std::time(nullptr) - 61 * 86400) +
                  " WHERE digest = '" + test::tokenDigest(idle.refresh) + "' RETURNING 0");
    EXPECT_TRUE(refresh(idle.refresh).access.empty());
    EXPECT_EQ(listing(idle.access), 401u) << "its access tokens go with it";
    EXPECT_FALSE(refresh(used.refresh).access.empty());
}

}  // namespace
}  // namespace halvex
