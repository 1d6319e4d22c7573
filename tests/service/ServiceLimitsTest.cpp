// halvex-service under floods, with real processes and real TCP connections from many loopback addresses.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "RawConnection.h"
#include "ServiceProcess.h"
#include "StoredState.h"
#include "TokenDigest.h"
#include "support/WaitUntil.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;
using test::rawRequest;
using test::ServiceProcess;

const std::string probe = "/halvex-remote/oauth/client.json";

unsigned short portOf(const ServiceProcess& service) {
    return static_cast<unsigned short>(std::stoi(service.url().substr(service.url().rfind(':') + 1)));
}

// The test itself holds more than a thousand connections.
bool enoughDescriptors(rlim_t wanted) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur >= wanted;
}

bool busyAnswer(const std::string& answer) {
    return answer.starts_with("HTTP/1.1 503") && answer.find("Retry-After: ") != std::string::npos;
}

TEST(ServiceLimitsTest, IdleConnectionsBeyondTheDescriptorLimitNeitherStopNorBlockTheService) {
    if (!enoughDescriptors(1300)) {
        GTEST_SKIP() << "this test needs 1,300 descriptors of its own";
    }
    ServiceProcess service({"--max-connections-per-address", "5000", "--idle-timeout", "4"},
                           {"prlimit", "--nofile=1024:1024"});
    auto port = portOf(service);
    std::vector<RawConnection> idle;
    for (std::size_t index = 0; index < 1100; ++index) {
        auto connection = RawConnection::open(port, test::floodSource(index, 100));
        ASSERT_TRUE(connection) << index;
        idle.push_back(std::move(*connection));
    }
    // While they are held the service answers, if only that it is busy.
    std::string answer;
    auto status = rawRequest(port, "GET", probe, "", "127.0.0.1", &answer);
    EXPECT_TRUE(status == 200 || busyAnswer(answer)) << answer;
    EXPECT_TRUE(service.process().running());

    // Those beyond its descriptors are answered 503 at once; the rest are closed when the idle limit ends.
    std::size_t busy = 0;
    for (auto& connection : idle) {
        auto text = connection.receive(30s);
        busy += busyAnswer(text);
        EXPECT_TRUE(text.empty() || busyAnswer(text)) << text;
    }
    EXPECT_GT(busy, 0u) << "1,100 connections cannot all fit in 1,024 descriptors";
    EXPECT_TRUE(test::waitUntil([&] { return rawRequest(port, "GET", probe) == 200; }, 30s));
    EXPECT_TRUE(service.process().running());
}

TEST(ServiceLimitsTest, ConnectionsAreCappedPerAddressAndOverallWithRetryAfter) {
    ServiceProcess service({"--max-connections", "30", "--max-connections-per-address", "10"});
    auto port = portOf(service);
    auto hold = [&](const std::string& source, std::size_t count) {
        std::vector<RawConnection> held;
        for (std::size_t index = 0; index < count; ++index) {
            held.push_back(*RawConnection::open(port, source));
        }
        // A request through the same address proves that the service took every one of them.
        std::string answer;
        rawRequest(port, "GET", probe, "", source, &answer);
        EXPECT_TRUE(busyAnswer(answer)) << source << ": " << answer;
        return held;
    };
    auto first = hold("127.0.0.2", 10);
    EXPECT_EQ(rawRequest(port, "GET", probe, "", "127.0.0.3"), 200u) << "another address keeps its places";
    auto second = hold("127.0.0.3", 10);
    auto third = hold("127.0.0.4", 10);
    // At the overall cap a fresh address is answered in the place of the oldest connection without a request.
    EXPECT_EQ(rawRequest(port, "GET", probe, "", "127.0.0.1"), 200u);
    auto shed = first.front().receive(10s);
    EXPECT_TRUE(busyAnswer(shed)) << shed;
    EXPECT_TRUE(first.back().send("GET " + probe + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_TRUE(first.back().receive(10s).starts_with("HTTP/1.1 200")) << "the newer ones keep their places";
}

TEST(ServiceLimitsTest, HealthAndSignInAnswerWhileIdleConnectionsFromManyAddressesExhaustTheDescriptors) {
    if (!enoughDescriptors(1300)) {
        GTEST_SKIP() << "this test needs 1,300 descriptors of its own";
    }
    ServiceProcess service({"--auto-approve"}, {"prlimit", "--nofile=1024:1024"});
    auto port = portOf(service);
    // 1,100 idle connections, 5 from each of 220 addresses, each opened again as soon as the service closes
    // it.
    constexpr std::size_t flooders = 10, perFlooder = 110;
    std::atomic<bool> flooding = true;
    std::atomic<std::size_t> closedOnce = 0;
    std::vector<std::thread> flood;
    for (std::size_t flooder = 0; flooder < flooders; ++flooder) {
        flood.emplace_back([&, flooder] {
            std::vector<std::optional<RawConnection>> held(perFlooder);
            std::vector<bool> closed(perFlooder);
            while (flooding) {
                for (std::size_t slot = 0; slot < perFlooder && flooding; ++slot) {
                    if (held[slot] && held[slot]->closedByPeer(0ms)) {
                        held[slot].reset();
                        if (!closed[slot]) {
                            closed[slot] = true;
                            ++closedOnce;
                        }
                    }
                    if (!held[slot]) {
                        held[slot] =
                            RawConnection::open(port, test::floodSource(flooder * perFlooder + slot, 5));
                    }
                }
                std::this_thread::sleep_for(50ms);
            }
        });
    }
    // Until every place has been taken and each flooder's first connections have been closed for their
    // silence.
    EXPECT_TRUE(test::waitUntil([&] { return closedOnce == flooders * perFlooder; }, 60s)) << closedOnce;
    std::vector<unsigned> probes;
    for (int index = 0; index < 20; ++index) {
        probes.push_back(rawRequest(port, "GET", index % 2 == 0 ? "/healthz" : probe));
        std::this_thread::sleep_for(500ms);
    }
    flooding = false;
    for (auto& flooder : flood) {
        flooder.join();
    }
    EXPECT_GE(std::count(probes.begin(), probes.end(), 200u), 18) << testing::PrintToString(probes);
    EXPECT_TRUE(service.process().running());
}

TEST(ServiceLimitsTest, ConnectionsWithoutACompleteRequestAreClosedAfterTheIdleLimit) {
    ServiceProcess service({"--idle-timeout", "1"});
    auto port = portOf(service);
    auto silent = RawConnection::open(port);
    auto partial = RawConnection::open(port);
    ASSERT_TRUE(silent && partial);
    ASSERT_TRUE(partial->send("GET " + probe + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    EXPECT_TRUE(silent->closedByPeer(20s));
    EXPECT_TRUE(partial->closedByPeer(20s));
    // A kept-alive connection that goes quiet after its answer is closed too.
    auto kept = RawConnection::open(port);
    ASSERT_TRUE(kept->send("GET " + probe + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_TRUE(kept->receive(20s).starts_with("HTTP/1.1 200"));
    EXPECT_TRUE(kept->closedByPeer(1s));
}

TEST(ServiceLimitsTest, GuestSessionRequestsAreRateLimitedPerAddress) {
    ServiceProcess service({});
    auto port = portOf(service);
    auto guess = [&](const std::string& source, std::string* answer = nullptr) {
        return rawRequest(port, "POST", "/halvex-remote/v1/guest/sessions", R"({"code":"ABCDEFGH2345"})",
                          source, answer);
    };
    std::vector<unsigned> fromOne;
    std::string refused;
    for (int attempt = 0; attempt < 40; ++attempt) {
        fromOne.push_back(guess("127.0.0.2", &refused));
    }
    EXPECT_EQ(fromOne.front(), 404u) << "the first guesses are answered";
    EXPECT_EQ(fromOne.back(), 429u);
    EXPECT_NE(refused.find("Retry-After: "), std::string::npos) << refused;
    EXPECT_EQ(guess("127.0.0.3"), 404u) << "another address is not slowed by the first";
}

TEST(ServiceLimitsTest, ExpiredAccessTokensAreDroppedFromTheState) {
    boost::asio::io_context io;
    auto state = std::filesystem::temp_directory_path() / ("halvex-expiry-" + std::to_string(::getpid()));
    std::filesystem::remove(state);
    ServiceProcess service({"--auto-approve", "--token-lifetime", "1", "--state", state.string()});
    test::StoredState stored(state);
    auto grant = test::signedIn(io, service);
    EXPECT_NE(stored.text().find(test::tokenDigest(grant.refresh)), std::string::npos);
    EXPECT_TRUE(test::waitUntil(
        [&] { return stored.text().find(test::tokenDigest(grant.access)) == std::string::npos; }, 30s));
    EXPECT_NE(stored.text().find(test::tokenDigest(grant.refresh)), std::string::npos)
        << "refresh tokens do not expire";
    std::filesystem::remove(state);
}

// The value of a line of the metrics page, or -1 when the page lacks it.
long metric(unsigned short port, const std::string& name) {
    std::string page;
    if (rawRequest(port, "GET", "/metrics", "", "127.0.0.1", &page) != 200) {
        return -1;
    }
    auto found = page.find("\n" + name + " ");
    return found == std::string::npos ? -1 : std::stol(page.substr(found + name.size() + 2));
}

TEST(ServiceLimitsTest, HealthAndMetricsShowWhatTheServiceDid) {
    boost::asio::io_context io;
    ServiceProcess service({"--auto-approve", "--token-lifetime", "1", "--max-connections-per-address", "2"});
    auto port = portOf(service);
    std::string health;
    EXPECT_EQ(rawRequest(port, "GET", "/healthz", "", "127.0.0.1", &health), 200u);
    EXPECT_NE(health.find(R"({"status":"ok"})"), std::string::npos) << health;
    rawRequest(port, "GET", "/nowhere");
    {
        auto first = RawConnection::open(port, "127.0.0.2");
        auto second = RawConnection::open(port, "127.0.0.2");
        EXPECT_EQ(rawRequest(port, "GET", probe, "", "127.0.0.2"), 503u);
    }
    EXPECT_EQ(metric(port, "halvex_service_refused_connections_total"), 1);
    EXPECT_GE(metric(port, R"(halvex_service_requests_total{status="200"})"), 1);
    EXPECT_EQ(metric(port, R"(halvex_service_requests_total{status="404"})"), 1);
    EXPECT_EQ(metric(port, "halvex_service_presence_sockets"), 0);

    test::signedIn(io, service);
    EXPECT_TRUE(test::waitUntil(
        [&] { return metric(port, R"(halvex_service_swept_total{kind="access_token"})") == 1; }, 30s));
}

TEST(ServiceLimitsTest, TheIssuerIsTheOptionOrTheListeningAddressNeverTheHostHeader) {
    struct Case {
        std::vector<std::string> options;
        std::string expected;  // empty: the listening address
    };
    for (const auto& entry : std::vector<Case>{
             {{}, ""},
             {{"--issuer", "https://remote.example.org/"}, "https://remote.example.org"},
         }) {
        ServiceProcess service(entry.options);
        auto port = portOf(service);
        auto connection = RawConnection::open(port);
        ASSERT_TRUE(connection->send("GET " + probe +
                                     " HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n"));
        auto answer = connection->receive(10s);
        auto issuer = entry.expected.empty() ? service.url() : entry.expected;
        EXPECT_NE(answer.find(R"("client_id":")" + issuer + "/halvex-remote/oauth/client.json"),
                  std::string::npos)
            << answer;
        EXPECT_EQ(answer.find("evil.example"), std::string::npos) << answer;
    }
}

}  // namespace
}  // namespace halvex
