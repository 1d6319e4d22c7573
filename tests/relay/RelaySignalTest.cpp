#include <boost/json/parse.hpp>

#include "RelayFixture.h"
#include "app/base/JsonError.h"
#include "app/base/RemoteError.h"
#include "app/relay/RelaySignal.h"

namespace halvex::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using RelaySignalTest = RelayFixture;

TEST(RelaySignalDecode, OnlyTheEventIsRequired) {
    auto signal = RelaySignal::decode(R"({"event":"online"})");
    EXPECT_EQ(signal.event, "online");
    EXPECT_FALSE(signal.session || signal.kind || signal.proof || signal.fingerprint || signal.invite);
}

TEST(RelaySignalDecode, EveryFieldDecodesAndUnknownKeysAreIgnored) {
    auto signal = RelaySignal::decode(
        R"({"event":"connect","session":"0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b","kind":"guest",)"
        R"("proof":"AAAA","fingerprint":"ab","invite":"ABCDEFGHIJKL","later":[1,2]})");
    EXPECT_EQ(signal.event, "connect");
    ASSERT_TRUE(signal.session);
    EXPECT_EQ(uuidText(*signal.session), "0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
    EXPECT_EQ(signal.kind, "guest");
    EXPECT_EQ(signal.proof, "AAAA");
    EXPECT_EQ(signal.fingerprint, "ab");
    EXPECT_EQ(signal.invite, "ABCDEFGHIJKL");
    EXPECT_EQ(RelaySignal::decode(R"({"event":"connect","session":"0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B"})")
                  .session,
              signal.session);
}

TEST(RelaySignalDecode, MalformedSignalsFail) {
    for (const auto* text :
         {R"({"kind":"owner"})", R"({"event":"connect","session":"not-a-uuid"})",
          R"({"event":"connect","session":"0f8e2a4c1b3d4e5f8a9b0c1d2e3f4a5b"})", R"({"event":7})",
          R"({"event":"connect","invite":5})", R"(["event"])", "online"}) {
        EXPECT_ANY_THROW(RelaySignal::decode(text)) << text;
    }
}

TEST(RelaySignalCommand, InvitationAndRevocationHaveExactlyTheirKeys) {
    auto invitation = RelaySignal::inviteCommand(std::string("ABCDEFGHIJKL"));
    EXPECT_FALSE(invitation.binary);
    EXPECT_EQ(boost::json::parse(invitation.data),
              boost::json::parse(R"({"event":"inviteGuest","code":"ABCDEFGHIJKL"})"));
    auto revocation = RelaySignal::inviteCommand(std::nullopt);
    EXPECT_EQ(boost::json::parse(revocation.data), boost::json::parse(R"({"event":"revokeGuest"})"));
}

TEST_F(RelaySignalTest, ASilentSocketTimesOutAndIsClosedWithGoingAway) {
    auto [socket, peer] = open("v1/presence/abc");
    ASSERT_TRUE(peer);
    std::string failure;
    auto running =
        spawn([](std::shared_ptr<RelaySocket> socket, std::string& failure) -> asio::awaitable<void> {
            try {
                co_await RelaySignal::receive(*socket, 150ms);
            } catch (const RemoteError& error) {
                failure = error.what();
            }
        }(socket, failure));
    ASSERT_TRUE(runUntil([&] { return running->done && peer->ended(); }));
    EXPECT_EQ(failure, "O serviço de acesso externo não respondeu.");
    EXPECT_EQ(peer->closeCode(), 1001);
}

TEST_F(RelaySignalTest, ASignalWithinTheTimeOutIsReturnedAndTheSocketStaysOpen) {
    auto [socket, peer] = open("v1/session/abc");
    ASSERT_TRUE(peer);
    std::optional<RelaySignal> received;
    auto running = spawn([](std::shared_ptr<RelaySocket> socket,
                            std::optional<RelaySignal>& received) -> asio::awaitable<void> {
        received = co_await RelaySignal::receive(*socket, 3s);
    }(socket, received));
    // The signal comes while the receive waits, not before it.
    runQuietPeriod(100ms);
    peer->sendText(R"({"event":"ready"})");
    ASSERT_TRUE(runUntil([&] { return running->done; }));
    EXPECT_FALSE(running->failure);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->event, "ready");
    // A signal received leaves the socket open: no close follows.
    runQuietPeriod(50ms);
    EXPECT_FALSE(peer->ended());
}

TEST_F(RelaySignalTest, BinaryAndUndecodableMessagesFail) {
    auto [socket, peer] = open("v1/session/abc");
    ASSERT_TRUE(peer);
    peer->send(RelayMessage{true, "x"});
    peer->sendText("{");
    std::vector<std::string> kinds;
    auto running = spawn(
        [](std::shared_ptr<RelaySocket> socket, std::vector<std::string>& kinds) -> asio::awaitable<void> {
            for (int i = 0; i < 2; ++i) {
                try {
                    co_await RelaySignal::receive(*socket, std::nullopt);
                    kinds.push_back("signal");
                } catch (const RemoteError& error) {
                    kinds.push_back(error.kind() == RemoteError::Kind::invalidPacket ? "invalidPacket"
                                                                                     : "remote");
                } catch (const std::exception&) {
                    kinds.push_back("json");
                }
            }
        }(socket, kinds));
    ASSERT_TRUE(runUntil([&] { return running->done; }));
    EXPECT_EQ(kinds, (std::vector<std::string>{"invalidPacket", "json"}));
}

TEST_F(RelaySignalTest, RenewalWaitsAPeriodAndACancelledSleepSendsNothing) {
    auto [socket, peer] = open("v1/presence/abc");
    ASSERT_TRUE(peer);
    int tokens = 0;
    TokenSource access = [&tokens]() -> asio::awaitable<std::string> {
        co_return "fresh-" + std::to_string(++tokens);
    };
    auto running = spawn(RelaySignal::renew(*socket, access, 400ms));
    // Well within the first period: no renewal yet.
    runQuietPeriod(150ms);
    EXPECT_TRUE(peer->texts().empty()) << "nothing during the first period";
    ASSERT_TRUE(runUntil([&] { return peer->texts().size() == 1; }));
    EXPECT_EQ(boost::json::parse(peer->texts()[0]), boost::json::parse(R"({"access":"fresh-1"})"));
    running->cancel();
    ASSERT_TRUE(runUntil([&] { return running->done; }));
    // Longer than a period: a cancelled renewal sends nothing more.
    runQuietPeriod(500ms);
    EXPECT_EQ(peer->texts().size(), 1u);
    EXPECT_EQ(tokens, 1);
    EXPECT_FALSE(peer->ended());
}

TEST_F(RelaySignalTest, AFailingTokenEndsTheRenewal) {
    auto [socket, peer] = open("v1/presence/abc");
    ASSERT_TRUE(peer);
    TokenSource access = []() -> asio::awaitable<std::string> {
        throw RemoteError::unavailable("Sem token.");
        co_return "";
    };
    auto running = spawn(RelaySignal::renew(*socket, access, 50ms));
    ASSERT_TRUE(runUntil([&] { return running->done; }));
    EXPECT_TRUE(running->failure);
    EXPECT_TRUE(peer->texts().empty());
}

}  // namespace
}  // namespace halvex::test
