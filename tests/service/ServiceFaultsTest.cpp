// halvex-service against clients that misbehave on open sockets: a presence that stops reading, a relay end
// that breaks the protocol, guessers from many addresses; and every refusal read by a strict HTTP parser.
#include <gtest/gtest.h>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <thread>

#include "RawConnection.h"
#include "ServiceProcess.h"
#include "support/WaitUntil.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using test::clientFrame;
using test::openWebSocket;
using test::RawConnection;
using test::rawRequest;
using test::ServiceProcess;

const std::string macId = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
const std::string presencePath =
    "/halvex-remote/v1/presence/" + macId + "?name=Mesa&fingerprint=" + std::string(64, 'a');
const std::string invite = R"({"event":"inviteGuest","code":"ABCDEFGH2345"})";

// A service that signs in at once, and a host signed in to it with its presence open.
struct OnlineHost {
    boost::asio::io_context io;
    ServiceProcess service{{"--auto-approve"}};
    unsigned short port = service.port();
    std::string access = test::signedIn(io, service).access;
    std::optional<RawConnection> presence = openWebSocket(port, presencePath, access);
};

// A close frame among what a client received, with its code; 0 when there is none.
unsigned closeCodeIn(const std::string& received) {
    for (std::size_t at = 0; at + 4 <= received.size();) {
        auto opcode = static_cast<unsigned char>(received[at]) & 0x0f;
        std::size_t length = static_cast<unsigned char>(received[at + 1]) & 0x7f;
        std::size_t header = 2;
        if (length == 126) {
            length = (static_cast<unsigned char>(received[at + 2]) << 8) |
                     static_cast<unsigned char>(received[at + 3]);
            header = 4;
        }
        if (opcode == 0x8 && length >= 2 && at + header + 2 <= received.size()) {
            return (static_cast<unsigned char>(received[at + header]) << 8) |
                   static_cast<unsigned char>(received[at + header + 1]);
        }
        at += header + length;
    }
    return 0;
}

TEST(ServiceFaultsTest, APresenceThatStopsReadingUnderAFloodOfInvitationsIsClosedAndHoldsNoMemory) {
    OnlineHost online;
    auto& service = online.service;
    auto& presence = online.presence;
    ASSERT_TRUE(presence);
    auto before = service.residentKilobytes();
    std::string chunk;
    for (int frame = 0; frame < 1000; ++frame) {
        chunk += clientFrame(invite);
    }
    std::atomic<long> highest = before;
    std::atomic<bool> flooding = true;
    std::thread watch([&] {
        while (flooding) {
            highest = std::max(highest.load(), service.residentKilobytes());
            std::this_thread::sleep_for(20ms);
        }
    });
    // 3,000,000 frames, 156 MB, unless the service closes the socket first.
    std::size_t sent = 0;
    while (sent < 3000 && presence->send(chunk)) {
        ++sent;
    }
    flooding = false;
    watch.join();
    EXPECT_LT(sent, 3000u) << "the service closed a presence socket that it could not write to";
    EXPECT_LT(highest.load(), 100 * 1024) << "kilobytes resident at the most, from " << before;
    presence.reset();
    // What the flood took comes back; a request after it shows that the service went on.
    EXPECT_EQ(rawRequest(online.port, "GET", "/healthz"), 200u);
    EXPECT_LT(service.residentKilobytes(), before + 30 * 1024) << "kilobytes, from " << before;
}

TEST(ServiceFaultsTest, AProtocolErrorOnOneEndOfARelayEndsBothEndsWithACloseCode) {
    struct Case {
        std::string what;
        bool fromTablet;
        std::string bytes;
        unsigned code;  // the close code the faulty end receives
    };
    // A server frame's header, without a mask.
    std::string unmasked = "\x82\x05hello";
    std::string badOpcode = clientFrame("x", 0x3);
    std::string huge = "\x82\xff\x40" + std::string(7 + 4, '\0');
    for (const auto& entry : std::vector<Case>{{"an unmasked frame", true, unmasked, 1002},
                                               {"a reserved opcode", true, badOpcode, 1002},
                                               {"a length of 2^62", true, huge, 1009},
                                               {"an unmasked frame from the host", false, unmasked, 1002}}) {
        SCOPED_TRACE(entry.what);
        OnlineHost online;
        auto port = online.port;
        const auto& access = online.access;
        ASSERT_TRUE(online.presence);
        std::string asked;
        ASSERT_EQ(rawRequest(port, "POST", "/halvex-remote/v1/macs/" + macId + "/sessions",
                             R"({"kind":"owner"})", "127.0.0.1", &asked, access),
                  200u)
            << asked;
        auto session = test::answerField(asked, "session");
        auto host = openWebSocket(port, "/halvex-remote/v1/session/" + session, access);
        auto tablet = openWebSocket(port, "/halvex-remote/v1/join/" + session, access);
        ASSERT_TRUE(host && tablet);
        ASSERT_NE(host->receiveUntil("ready", 10s).find("ready"), std::string::npos);

        auto& faulty = entry.fromTablet ? *tablet : *host;
        auto& other = entry.fromTablet ? *host : *tablet;
        ASSERT_TRUE(faulty.send(entry.bytes));
        // Both ends hear a close at once; the deadline only bounds a failure.
        EXPECT_EQ(closeCodeIn(faulty.receive(20s)), entry.code);
        EXPECT_EQ(closeCodeIn(other.receive(20s)), 1001u) << "the other end is told the relay went away";
        EXPECT_TRUE(other.closedByPeer(1s));
    }
}

TEST(ServiceFaultsTest, ARealGuestJoinsWhileTwoThousandAddressesGuessCodes) {
    OnlineHost online;
    auto port = online.port;
    auto& presence = online.presence;
    ASSERT_TRUE(presence);
    ASSERT_TRUE(presence->send(clientFrame(invite)));
    ASSERT_NE(presence->receiveUntil("guestReady", 10s).find("guestReady"), std::string::npos);

    auto guess = [&](const std::string& source, const std::string& code) {
        return rawRequest(port, "POST", "/halvex-remote/v1/guest/sessions", R"({"code":")" + code + R"("})",
                          source);
    };
    std::atomic<std::size_t> slowed = 0;
    std::atomic<bool> started = false;
    std::thread flood([&] {
        // Each of 2,000 addresses beyond its own allowance of ten.
        for (int round = 0; round < 12; ++round) {
            for (int address = 0; address < 2000; ++address) {
                auto source =
                    "127.1." + std::to_string(address / 250) + "." + std::to_string(1 + address % 250);
                slowed += guess(source, "ZZZZZZZZZZZZ") == 429;
            }
            started = true;
        }
    });
    EXPECT_TRUE(test::waitUntil([&] { return started.load(); }, 60s))
        << "the first round of guesses did not end";
    std::vector<unsigned> tries;
    for (int attempt = 0; attempt < 10; ++attempt) {
        tries.push_back(guess("127.0.0.9", "ABCDEFGH2345"));
    }
    flood.join();
    EXPECT_GT(slowed.load(), 0u) << "every address is held to its own allowance";
    EXPECT_EQ(tries.front(), 200u) << "the real guest is not locked out by the others";
}

// Whether `answer` is one complete HTTP response whose length is exactly what it says.
::testing::AssertionResult strictlyFramed(const std::string& answer) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    boost::beast::error_code error;
    auto used = parser.put(boost::asio::buffer(answer), error);
    if (!error && !parser.is_done()) {
        parser.put_eof(error);
    }
    if (error || !parser.is_done() || used != answer.size()) {
        return ::testing::AssertionFailure()
               << (error ? error.message() : "left over bytes") << " in: " << answer;
    }
    return ::testing::AssertionSuccess();
}

TEST(ServiceFaultsTest, EveryRefusalSaysItsTrueLength) {
    ServiceProcess service({"--max-connections-per-address", "1"});
    auto port = service.port();
    struct Refusal {
        std::string status;
        std::string answer;
    };
    std::vector<Refusal> refusals{{"404", ""}, {"405", ""}, {"400", ""}, {"401", ""},
                                  {"401", ""}, {"503", ""}, {"429", ""}};
    rawRequest(port, "GET", "/nowhere", "", "127.0.0.2", &refusals[0].answer);
    rawRequest(port, "PUT", "/oauth/authorize", "", "127.0.0.2", &refusals[1].answer);
    rawRequest(port, "POST", "/oauth/token", "not json", "127.0.0.2", &refusals[2].answer);
    rawRequest(port, "GET", "/halvex-remote/v1/macs", "", "127.0.0.2", &refusals[3].answer);
    openWebSocket(port, presencePath, "", &refusals[4].answer, "127.0.0.2");
    {
        // The address's one place is taken: the service answers 503 by itself.
        auto held = RawConnection::open(port, "127.0.0.3");
        rawRequest(port, "GET", "/healthz", "", "127.0.0.3", &refusals[5].answer);
    }
    for (int attempt = 0; attempt < 12; ++attempt) {
        rawRequest(port, "POST", "/halvex-remote/v1/guest/sessions", R"({"code":"ZZZZZZZZZZZZ"})",
                   "127.0.0.4", &refusals[6].answer);
    }
    for (const auto& refusal : refusals) {
        EXPECT_TRUE(refusal.answer.starts_with("HTTP/1.1 " + refusal.status)) << refusal.answer;
        EXPECT_TRUE(strictlyFramed(refusal.answer));
    }
}

}  // namespace
}  // namespace halvex
