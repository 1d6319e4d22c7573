// The computers of an account in halvex-service: the first key of a computer holds against another token
// of the same account, the allowance of computers, removal through the API and the account command, and
// computers not seen for their lifetime forgotten.
#include <gtest/gtest.h>

#include <filesystem>

#include "RawConnection.h"
#include "ServiceProcess.h"
#include "SignInClient.h"
#include "StoredState.h"
#include "app/account/HalvexService.h"
#include "support/TestHttpServer.h"
#include "support/WaitUntil.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using test::openWebSocket;
using test::RawConnection;
using test::rawRequest;
using test::ServiceProcess;

const std::string realKey(64, 'a');

// The id of computer `index`, in the upper case the service lists it in.
std::string computerId(int index) {
    return "6F1C2D3E-4A5B-4C6D-8E7F-90123456789" + std::to_string(index);
}

std::string presencePath(const std::string& id, const std::string& key = realKey) {
    return "/halvex-remote/v1/presence/" + id + "?name=Mesa&fingerprint=" + key;
}

// The status that opening the presence got: 101 when it is open.
unsigned presenceStatus(unsigned short port, const std::string& id, const std::string& access,
                        const std::string& key = realKey) {
    std::string head;
    openWebSocket(port, presencePath(id, key), access, &head);
    unsigned status = 0;
    return std::sscanf(head.c_str(), "HTTP/1.1 %u", &status) == 1 ? status : 0;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(ServiceComputersTest, AnotherKeyUnderAComputersIdIsRefusedAndTheRealHostKeepsEverySession) {
    boost::asio::io_context io;
    ServiceProcess service({"--auto-approve"});
    auto port = service.port();
    auto host = test::signedIn(io, service).access;
    auto intruder = test::signedIn(io, service).access;
    auto presence = openWebSocket(port, presencePath(computerId(1)), host);
    ASSERT_TRUE(presence);

    std::string refused;
    EXPECT_FALSE(openWebSocket(port, presencePath(computerId(1), std::string(64, 'b')), intruder, &refused));
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 409")) << refused;
    EXPECT_EQ(test::answerField(refused, "error"), "fingerprint_changed");

    for (int asked = 0; asked < 20; ++asked) {
        std::string answer;
        ASSERT_EQ(rawRequest(port, "POST", "/halvex-remote/v1/macs/" + computerId(1) + "/sessions",
                             R"({"kind":"owner"})", "127.0.0.1", &answer, intruder),
                  200u)
            << answer;
        EXPECT_EQ(test::answerField(answer, "fingerprint"), realKey);
    }
    std::string heard;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            heard += presence->receive(100ms);
            return occurrences(heard, R"("event":"connect")") == 20;
        },
        30s))
        << heard;
}

TEST(ServiceComputersTest, AnAccountHasItsAllowanceOfComputersListedWithLastSeenAndRemovable) {
    boost::asio::io_context io;
    ServiceProcess service({"--auto-approve", "--max-computers", "3"});
    auto port = service.port();
    auto access = test::signedIn(io, service).access;
    for (int index = 1; index <= 3; ++index) {
        EXPECT_EQ(presenceStatus(port, computerId(index), access), 101u);
    }
    std::string beyond;
    EXPECT_FALSE(openWebSocket(port, presencePath(computerId(4)), access, &beyond));
    EXPECT_TRUE(beyond.starts_with("HTTP/1.1 403")) << beyond;
    EXPECT_EQ(test::answerField(beyond, "error"), "too_many_computers");
    EXPECT_EQ(presenceStatus(port, computerId(1), access), 101u) << "a known computer comes back";

    std::string listed;
    rawRequest(port, "GET", "/halvex-remote/v1/macs", "", "127.0.0.1", &listed, access);
    EXPECT_EQ(occurrences(listed, R"("lastSeen":)"), 3u) << listed;
    auto seen = std::stoll(listed.substr(listed.find(R"("lastSeen":)") + 11));
    EXPECT_NEAR(static_cast<double>(seen), static_cast<double>(std::time(nullptr)), 60.0);

    auto open = openWebSocket(port, presencePath(computerId(2)), access);
    ASSERT_TRUE(open);
    auto remove = [&](const std::string& id, const std::string& bearer) {
        std::string answer;
        auto status =
            rawRequest(port, "DELETE", "/halvex-remote/v1/macs/" + id, "", "127.0.0.1", &answer, bearer);
        return std::pair(status, test::answerField(answer, "error"));
    };
    EXPECT_EQ(remove(computerId(2), ""), std::pair(401u, std::string("invalid_token")));
    EXPECT_EQ(remove(computerId(2), access), std::pair(204u, std::string()));
    EXPECT_TRUE(open->closedByPeer(10s)) << "the removed computer's presence ends";
    EXPECT_EQ(remove(computerId(2), access), std::pair(404u, std::string("unknown_mac")));
    EXPECT_EQ(remove("not-an-id", access), std::pair(404u, std::string("unknown_mac")));
    EXPECT_EQ(presenceStatus(port, computerId(4), access), 101u) << "its place is free again";
    rawRequest(port, "GET", "/halvex-remote/v1/macs", "", "127.0.0.1", &listed, access);
    EXPECT_EQ(listed.find(computerId(2)), std::string::npos) << listed;
}

class ServiceComputersStoreTest : public ::testing::Test {
  protected:
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder = [] {
        auto made =
            std::filesystem::temp_directory_path() / ("halvex-computers-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    test::StoredState stored{folder / "service.db"};
    boost::asio::io_context io;
};

TEST_F(ServiceComputersStoreTest, TheAccountCommandListsAndRemovesAnAccountsComputers) {
    test::addAccount(stored.database(), "Ana", "ana@example.com", "cavalo correto bateria");
    ServiceProcess service({"--database", stored.database()});
    HalvexService client(io.get_executor(), service.url());
    const std::string verifier(50, 'v');
    test::SignInClient page(service.url());
    page.open(client.authorizationURL("s", verifier));
    auto approved = page.signIn("ana@example.com", "cavalo correto bateria");
    auto access =
        test::runUntilDone(io, client.redeem(test::codeOf(approved.header("Location")), verifier)).access;
    EXPECT_EQ(presenceStatus(service.port(), computerId(1), access), 101u);

    auto computers = [&](std::vector<std::string> more) {
        std::vector<std::string> arguments{"account", "computers", "--database", stored.database(),
                                           "ana@example.com"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return test::runServiceCommand(arguments);
    };
    auto listed = computers({});
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find(computerId(1) + "\tMesa\t" + realKey + "\t20"), std::string::npos)
        << listed.output;
    auto removed = computers({"--remove", computerId(1)});
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_EQ(computers({}).output.find(computerId(1)), std::string::npos);
    auto again = computers({"--remove", computerId(1)});
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_EQ(computers({"--remove", "mesa"}).status, 2);
    std::string answer;
    rawRequest(service.port(), "GET", "/halvex-remote/v1/macs", "", "127.0.0.1", &answer, access);
    EXPECT_EQ(answer.find(computerId(1)), std::string::npos) << answer;
}

TEST_F(ServiceComputersStoreTest, AComputerNotSeenForItsLifetimeIsRemoved) {
    std::string access;
    {
        ServiceProcess service({"--auto-approve", "--database", stored.database()});
        access = test::signedIn(io, service).access;
        EXPECT_EQ(presenceStatus(service.port(), computerId(1), access), 101u);
        EXPECT_EQ(presenceStatus(service.port(), computerId(2), access), 101u);
    }
    // Computer 1 was last seen 91 days ago, computer 2 89 days ago.
    auto daysAgo = [](int days) { return std::to_string(std::time(nullptr) - days * 86400); };
    stored.number("UPDATE macs SET last_seen = " + daysAgo(91) + " WHERE id = '" +
                  "6f1c2d3e-4a5b-4c6d-8e7f-901234567891' RETURNING 0");
    stored.number("UPDATE macs SET last_seen = " + daysAgo(89) + " WHERE id = '" +
                  "6f1c2d3e-4a5b-4c6d-8e7f-901234567892' RETURNING 0");
    ServiceProcess service({"--auto-approve", "--database", stored.database()});
    std::string listed;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            rawRequest(service.port(), "GET", "/halvex-remote/v1/macs", "", "127.0.0.1", &listed, access);
            return listed.find(computerId(1)) == std::string::npos;
        },
        30s))
        << listed;
    EXPECT_NE(listed.find(computerId(2)), std::string::npos) << listed;
}

}  // namespace
}  // namespace halvex
