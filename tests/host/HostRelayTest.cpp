/*
 * Runs a host against a test relay service on loopback and checks what passes between them on two
 * kinds of socket: a presence, which carries JSON signals both ways, and a session, opened by the
 * host for a "connect" signal. A typical test brings the presence up with goOnline, sends
 * "connect", answers "ready" on the new session socket, then inspects pendingAuthorization or lets
 * a RelayedTablet speak TLS through the port that join() gives. The tests share the fixture's
 * io_context, so after sending a signal they wait in runUntil or runQuietPeriod before looking at
 * the host. Settings such as timings, pairing and the account's service are put in place before
 * makeHost builds the host that is to use them.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include <openssl/sha.h>
#include <openssl/ssl.h>

#include "HostFixture.h"
#include "app/base/Base64.h"
#include "app/session/GuestAccess.h"
#include "support/HostStates.h"
#include "support/TestCertificate.h"
#include "support/TestRelayServer.h"

namespace halvex::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Peer = TestRelayServer::Peer;

// Compared whole with host->problem when the service is silent, refuses connections or drops the
// presence. The particular cause is kept apart, in presenceFailure.
constexpr std::string_view noInternet =
    "Sem acesso pela internet. Confira a rede do Mac. O app vai tentar de novo.";

// Writes two digits for each byte, high half first, so leading zeros stay: 0x05 gives "05" and
// 0xAF gives "af". A 32-byte digest therefore becomes 64 characters, the form the presence's
// fingerprint parameter has.
std::string lowerHex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// SHA-256 over the certificate's DER encoding, the same calculation RelayedTablet::run makes on
// what it receives, so both ends can be compared byte for byte.
Bytes certificateFingerprint(SSL_CTX* context) {
    unsigned char* der = nullptr;
    // With a null output pointer i2d_X509 allocates the buffer itself, hence the OPENSSL_free
    // below. The certificate from the get0 call is only borrowed from the context and must not be
    // freed.
    int length = i2d_X509(SSL_CTX_get0_certificate(context), &der);
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(der, static_cast<std::size_t>(length), digest.data());
    OPENSSL_free(der);
    return digest;
}

// The tablet's end of a relayed session: TLS over the relay's bytes, the host's certificate pinned to a
// fingerprint, one authentication packet, then the first packet the host answers with.
struct RelayedTablet {
    // Lower-case hexadecimal, compared as text with seenFingerprint. On a mismatch nothing is sent
    // and `answer` stays empty.
    std::string pinned;
    // Payload of the one packet sent. Its size goes into a single byte of the frame, so it must
    // not exceed 255 bytes.
    Bytes authentication;
    // Guests change this to guestAuthenticate and send the proof followed by the invitation's
    // password.
    Packet kind = Packet::authenticate;
    // Set on success, on a fingerprint mismatch and after an exception alike, so tests wait for it
    // and then judge the outcome by `answer`.
    bool done = false;
    std::string seenFingerprint;
    // Empty unless a complete packet header came back.
    std::optional<Packet> answer;
    // Keeps the connection open after the answer, reading and sending nothing.
    bool hold = false;
    // Takes over the stream when `hold` is set. Otherwise the stream dies with the coroutine's
    // frame and the connection closes as soon as the answer is read. It is optional because a
    // stream cannot be built without a context.
    std::optional<asio::ssl::stream<asio::ip::tcp::socket>> held;

    // The shared pointer is taken by value so that the coroutine's frame keeps the tablet alive
    // even if the test returns while the exchange is still suspended.
    static asio::awaitable<void> run(std::shared_ptr<RelayedTablet> tablet, std::uint16_t port) {
        auto executor = co_await asio::this_coro::executor;
        asio::ssl::stream<asio::ip::tcp::socket> stream(executor, *TestCertificate::client());
        try {
            co_await stream.lowest_layer().async_connect({asio::ip::address_v4::loopback(), port},
                                                         asio::use_awaitable);
            co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
            // Unlike the get0 call in certificateFingerprint, get1 hands over a reference of its
            // own, which X509_free releases once the digest is made.
            X509* peer = SSL_get1_peer_certificate(stream.native_handle());
            unsigned char* der = nullptr;
            int length = i2d_X509(peer, &der);
            Bytes digest(SHA256_DIGEST_LENGTH);
            SHA256(der, static_cast<std::size_t>(length), digest.data());
            OPENSSL_free(der);
            X509_free(peer);
            tablet->seenFingerprint = lowerHex(digest);
            // The pin is checked before the credentials leave, so a host with another certificate
            // receives no proof.
            if (tablet->seenFingerprint == tablet->pinned) {
                auto size = tablet->authentication.size();
                // A frame is one type byte, four length bytes with the most significant first,
                // then the payload. Only the last length byte is filled: a 48-byte payload gives
                // 0, 0, 0, 48.
                Bytes frame{static_cast<std::uint8_t>(tablet->kind), 0, 0, 0,
                            static_cast<std::uint8_t>(size)};
                frame.insert(frame.end(), tablet->authentication.begin(), tablet->authentication.end());
                co_await asio::async_write(stream, asio::buffer(frame), asio::use_awaitable);
                std::uint8_t header[5];
                // Waits for all five header bytes. Only the type is used, and any payload after it
                // is left unread.
                co_await asio::async_read(stream, asio::buffer(header), asio::use_awaitable);
                tablet->answer = static_cast<Packet>(header[0]);
                if (tablet->hold) {
                    tablet->held.emplace(std::move(stream));
                }
            }
        } catch (const std::exception&) {
        }
        // Outside the try block, so that a failed connection or handshake also ends the test's
        // wait instead of running it to the deadline.
        tablet->done = true;
    }
};

// A host whose account's sockets go to a test service on loopback, with the service's waits shortened.
class HostRelayTest : public HostFixture {
  protected:
    // The member `server` is already built when this body runs, so its URL can be used. The
    // timings and the service are set before makeHost so that the new host starts with them.
    HostRelayTest() {
        // Bounds the wait for the service's first signal on a socket: "online" on a presence,
        // "ready" on a session. Tests that stay silent on purpose wait this long.
        timings.relaySignalTimeout = 400ms;
        // The pause before another presence is tried. Quiet periods meant to prove that no retry
        // comes must be longer than this.
        timings.presenceRetry = 150ms;
        account->service.emplace(io.get_executor(), server.url());
        makeHost();
    }

    // Ended connections stay in these lists, in the order they were opened, so tests index them
    // and count upwards rather than expecting one live entry.
    std::vector<std::shared_ptr<Peer>> presences() { return server.peers("/halvex-remote/v1/presence/"); }
    std::vector<std::shared_ptr<Peer>> sessions() { return server.peers("/halvex-remote/v1/session/"); }

    // `count` is a total since the test began, ended presences included: 2 means the first
    // reconnection. Returns null, after a recorded failure, if that many were not opened in time.
    std::shared_ptr<Peer> awaitPresence(std::size_t count = 1) {
        EXPECT_TRUE(runUntil([&] { return presences().size() >= count; }));
        return presences().size() >= count ? presences()[count - 1] : nullptr;
    }

    // Takes the first presence of the test, so it suits the start of a test. Later reconnections
    // are awaited by count and answered with "online" by hand.
    std::shared_ptr<Peer> goOnline() {
        startListening();
        auto presence = awaitPresence();
        if (presence) {
            presence->sendText(R"({"event":"online"})");
            EXPECT_TRUE(runUntil([&] { return *host->relayOnline; }));
        }
        return presence;
    }

    // Leaving out `kind` produces the request that the host treats as a legacy session. `invite`
    // goes only with guest requests.
    static std::string connectSignal(const Uuid& session, std::optional<std::string> kind, Bytes proof,
                                     std::optional<std::string> invite = {}) {
        boost::json::object signal{
            {"event", "connect"}, {"session", uuidText(session)}, {"proof", Base64::encode(proof)}};
        if (kind) {
            signal["kind"] = *kind;
        }
        if (invite) {
            signal["invite"] = *invite;
        }
        return boost::json::serialize(signal);
    }

    // Sends "connect" and "ready" and waits until the host expects the session.
    std::shared_ptr<Peer> requestSession(const std::shared_ptr<Peer>& presence, const Uuid& session,
                                         std::optional<std::string> kind, Bytes proof,
                                         std::optional<std::string> invite = {}) {
        // Counted before the signal is sent, because earlier sessions remain in the list. One more
        // than this is the socket opened for this request.
        auto before = sessions().size();
        presence->sendText(connectSignal(session, kind, proof, invite));
        EXPECT_TRUE(runUntil([&] { return sessions().size() > before; }));
        if (sessions().size() <= before) {
            return nullptr;
        }
        auto peer = sessions().back();
        peer->sendText(R"({"event":"ready"})");
        // Any pending authorization satisfies this, including one left by an earlier request. A
        // test that replaces a request must also wait until the session identifier is the new one.
        EXPECT_TRUE(runUntil([&] { return host->pendingAuthorization.has_value(); }));
        return peer;
    }

    void spawnOnMain(asio::awaitable<void> work) {
        // The lambda refers to `work` in this function's frame and moves it out, which relies on
        // onMain having run it before returning.
        onMain([&] { Task::spawn(io.get_executor(), std::move(work), "test"); });
    }

    // Makes an invitation and confirms it as the service does.
    Invitation readyInvitation(const std::shared_ptr<Peer>& presence) {
        spawnOnMain(host->inviteGuest());
        // Expects exactly one text in total, so this helper must be used before the host has sent
        // anything else on the presence. Tests count later texts from 2.
        EXPECT_TRUE(runUntil([&] { return presence->texts().size() == 1; }));
        auto code = (*host->guestInvite)->code;
        presence->sendText(R"({"event":"guestReady","invite":")" + code + R"("})");
        EXPECT_TRUE(
            runUntil([&] { return host->guestInvite->has_value() && (*host->guestInvite)->ready(); }));
        // Returned as a copy, so the code and the password remain usable after the host drops its
        // invitation.
        return **host->guestInvite;
    }

    // A host paired with the test certificate and online; `pinned` is the fingerprint it announced.
    std::shared_ptr<Peer> pairedOnline(std::string& pinned) {
        // The fingerprint to announce must be that of the certificate the host really presents
        // over TLS, or the tablet would refuse to authenticate. The host is rebuilt afterwards so
        // that it takes this pairing.
        pairing =
            Pairing::fromFingerprint(certificateFingerprint(TestCertificate::server()->native_handle()));
        makeHost();
        auto presence = goOnline();
        if (presence) {
            // The pin is read back from the presence request instead of being taken from
            // `pairing`, so the tablet trusts what the service would have passed on to it.
            auto target = boost::urls::parse_origin_form(presence->target()).value();
            pinned = (*target.params().find("fingerprint")).value;
        }
        return presence;
    }

    // The owner's tablet on `relayed`, running; with `hold` it keeps its connection open once accepted.
    std::shared_ptr<RelayedTablet> ownerTablet(const std::shared_ptr<Peer>& relayed,
                                               const std::string& pinned, bool hold = false) {
        auto tablet = std::make_shared<RelayedTablet>();
        tablet->pinned = pinned;
        tablet->authentication = proof;
        tablet->hold = hold;
        // join() is evaluated here, before the coroutine starts, and gives the loopback port of
        // the tablet's end. The completion handler ignores its argument because run() already
        // turns failures into `done` without an answer.
        asio::co_spawn(io, RelayedTablet::run(tablet, relayed->join()), [](std::exception_ptr) {});
        return tablet;
    }

    // Built after the fixture's io_context and destroyed before it, since base class members
    // outlive those of the derived class.
    TestRelayServer server{io.get_executor()};
};

TEST_F(HostRelayTest, PresenceOpensWithTheLowerCaseIdentifierTheNameAndTheFingerprint) {
    // 150 characters, of which the first 100 are all "a", so a "b" in the result would show a
    // wrong cut. The host already exists here, so the name has to be read after it was built.
    computerName = std::string(120, 'a') + std::string(30, 'b');
    startListening();
    auto presence = awaitPresence();
    ASSERT_TRUE(presence);
    auto target = boost::urls::parse_origin_form(presence->target()).value();
    std::string id = uuidText(savedID);
    // The path carries the identifier in lower case, so the expected text is folded whatever case
    // uuidText gives.
    std::transform(id.begin(), id.end(), id.begin(), ::tolower);
    EXPECT_EQ(std::string(target.path()), "/halvex-remote/v1/presence/" + id);
    auto params = target.params();
    // Checked before the iterators below step to the second parameter.
    ASSERT_EQ(params.size(), 2u);
    auto name = *params.begin();
    auto fingerprint = *std::next(params.begin());
    EXPECT_EQ(name.key, "name");
    EXPECT_EQ(name.value, std::string(100, 'a'));
    EXPECT_EQ(fingerprint.key, "fingerprint");
    EXPECT_EQ(fingerprint.value, lowerHex(pairing.fingerprint));
    EXPECT_EQ(fingerprint.value.size(), 64u);
    EXPECT_EQ(presence->authorization(), "Bearer token-1");
}

// "é" takes two bytes in UTF-8, so the 150 given are 300 bytes and the 100 expected are 200. A cut
// at 100 bytes would leave only 50 characters. A missing name and an empty one both become "Mac".
TEST_F(HostRelayTest, NamesAreCutByCharactersAndAMissingNameReadsMac) {
    std::string accented;
    for (int i = 0; i < 150; ++i) {
        accented += "é";
    }
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        expected += "é";
    }
    for (auto [given, sent] : std::vector<std::pair<std::optional<std::string>, std::string>>{
             {accented, expected}, {std::nullopt, "Mac"}, {std::string(), "Mac"}}) {
        computerName = given;
        makeHost();
        startListening();
        auto presence = server.peers().empty() ? nullptr : server.peers().back();
        // Connections of earlier rounds stay in the list, so each round waits for one more than it
        // found and then takes the last.
        auto before = server.peers().size();
        ASSERT_TRUE(runUntil([&] { return server.peers().size() > before; }));
        presence = server.peers().back();
        auto target = boost::urls::parse_origin_form(presence->target()).value();
        EXPECT_EQ((*target.params().begin()).value, sent);
    }
}

TEST_F(HostRelayTest, OnlineSetsRelayOnlineAndClearsTheProblem) {
    startListening();
    // Put there by hand so that its removal can be seen.
    HostStates::set(host->problem, "anterior");
    auto presence = awaitPresence();
    presence->sendText(R"({"event":"online"})");
    ASSERT_TRUE(runUntil([&] { return *host->relayOnline; }));
    EXPECT_EQ(*host->problem, std::nullopt);
    EXPECT_EQ(host->status(), Host::Status::online);
}

// The test leaves the socket open without a word, so relaySignalTimeout runs out. The host must
// then show the problem, close with 1001 and, after presenceRetry, open a second presence, whose
// "online" clears the problem.
TEST_F(HostRelayTest, SilenceShowsTheNoInternetTextAndTriesAgain) {
    startListening();
    auto first = awaitPresence();
    ASSERT_TRUE(runUntil([&] { return host->problem->has_value(); }));
    EXPECT_EQ(**host->problem, noInternet);
    EXPECT_FALSE(*host->relayOnline);
    ASSERT_TRUE(runUntil([&] { return first->ended(); }));
    EXPECT_EQ(first->closeCode(), 1001);
    auto second = awaitPresence(2);
    ASSERT_TRUE(second);
    second->sendText(R"({"event":"online"})");
    ASSERT_TRUE(runUntil([&] { return *host->relayOnline; }));
    EXPECT_EQ(*host->problem, std::nullopt);
}

// Why the service cannot be reached is kept beside the problem, and goes once online again.
TEST_F(HostRelayTest, TheReasonThePresenceFailedIsKeptUntilOnline) {
    startListening();
    auto first = awaitPresence();
    ASSERT_TRUE(runUntil([&] { return host->problem->has_value(); }));
    // The service's own words for its silence.
    EXPECT_EQ(*host->presenceFailure, "O serviço de acesso externo não respondeu.");
    auto second = awaitPresence(2);
    ASSERT_TRUE(second);
    second->sendText(R"({"event":"online"})");
    ASSERT_TRUE(runUntil([&] { return *host->relayOnline; }));
    EXPECT_EQ(*host->presenceFailure, "");
}

TEST_F(HostRelayTest, AServiceThatRefusesConnectionsIsSaidSo) {
    // Nothing listens where the service is said to be.
    asio::ip::tcp::acceptor closed(io, {asio::ip::address_v4::loopback(), 0});
    // Port 0 lets the system pick a free port. Closing the acceptor after noting the number leaves
    // an address where connections are refused at once.
    auto port = closed.local_endpoint().port();
    closed.close();
    account->service.emplace(io.get_executor(), "http://127.0.0.1:" + std::to_string(port));
    makeHost();
    startListening();
    ASSERT_TRUE(runUntil([&] { return host->problem->has_value(); }));
    EXPECT_EQ(**host->problem, noInternet);
    EXPECT_EQ(*host->presenceFailure, "a conexão foi recusada");
}

// In order: a proof of 31 bytes, a second "online", an unknown event, broken JSON, an unknown
// kind, and a "connect" without session or proof. Each must cost the host its presence, after
// which it reconnects and works again.
TEST_F(HostRelayTest, BadSignalsDropThePresenceConnection) {
    auto presence = goOnline();
    ASSERT_TRUE(presence);
    // goOnline accounts for the first presence, so the first bad signal waits for number 2, the
    // next for number 3 and so on.
    std::size_t count = 1;
    for (const auto& bad : {connectSignal(randomUuid(), "owner", Bytes(31, 1)),
                            std::string(R"({"event":"online"})"), std::string(R"({"event":"surpresa"})"),
                            std::string("{"), connectSignal(randomUuid(), "visitante", proof),
                            std::string(R"({"event":"connect","kind":"owner"})")}) {
        presence->sendText(bad);
        ASSERT_TRUE(runUntil([&] { return presence->ended(); })) << bad;
        EXPECT_EQ(presence->closeCode(), 1001);
        presence = awaitPresence(++count);
        ASSERT_TRUE(presence);
        presence->sendText(R"({"event":"online"})");
        ASSERT_TRUE(runUntil([&] { return *host->relayOnline; }));
    }
    EXPECT_TRUE(sessions().empty());
}

// An owner request is expected with the proof that came in the signal. A request without a kind is
// expected with the pairing's secret instead, although the same proof was sent.
TEST_F(HostRelayTest, OwnerAndLegacyRequestsExpectTheirProofs) {
    auto presence = goOnline();
    ASSERT_TRUE(presence);
    auto owner = randomUuid();
    auto session = requestSession(presence, owner, "owner", proof);
    ASSERT_TRUE(session);
    std::string id = uuidText(owner);
    std::transform(id.begin(), id.end(), id.begin(), ::tolower);
    EXPECT_EQ(session->target(), "/halvex-remote/v1/session/" + id);
    EXPECT_EQ(host->pendingAuthorization, (Authorization{owner, proof, SessionKind::owner, std::nullopt}));

    auto legacy = randomUuid();
    auto second = requestSession(presence, legacy, std::nullopt, proof);
    ASSERT_TRUE(second);
    ASSERT_TRUE(runUntil([&] { return session->ended(); })) << "a second request closes the first tunnel";
    EXPECT_EQ(session->closeCode(), 1001);
    // requestSession may have returned on the owner's authorization, so wait until the pending one
    // belongs to the legacy session.
    ASSERT_TRUE(runUntil(
        [&] { return host->pendingAuthorization && host->pendingAuthorization->session == legacy; }));
    EXPECT_EQ(host->pendingAuthorization,
              (Authorization{legacy, pairing.secret, SessionKind::legacy, std::nullopt}));
}

TEST_F(HostRelayTest, GuestRequestsNeedAReadyMatchingInvitation) {
    auto presence = goOnline();
    ASSERT_TRUE(presence);
    // Sent before any invitation exists. The request after inviteGuest below has the right code
    // but comes before "guestReady". Both must be ignored without dropping the presence, unlike a
    // malformed signal.
    presence->sendText(connectSignal(randomUuid(), "guest", proof, "ABCDEFGHIJKL"));
    spawnOnMain(host->inviteGuest());
    ASSERT_TRUE(runUntil([&] { return presence->texts().size() == 1; }));
    auto code = (*host->guestInvite)->code;
    presence->sendText(connectSignal(randomUuid(), "guest", proof, code));
    // A guest before the invitation is ready gets no session.
    runQuietPeriod(100ms);
    EXPECT_TRUE(sessions().empty()) << "not ready yet";
    EXPECT_FALSE(presence->ended());

    presence->sendText(R"({"event":"guestReady","invite":"OUTROCODIGO2"})");
    // Another invitation's readiness leaves this one waiting.
    runQuietPeriod(50ms);
    EXPECT_FALSE((*host->guestInvite)->ready());
    presence->sendText(R"({"event":"guestReady","invite":")" + code + R"("})");
    ASSERT_TRUE(runUntil([&] { return (*host->guestInvite)->ready(); }));
    // The invitation lasts 1800 seconds from its readiness. The lower bound leaves 10 seconds for
    // the test's own delay.
    auto expires = *(*host->guestInvite)->expiresAt - std::chrono::system_clock::now();
    EXPECT_GT(expires, 1790s);
    EXPECT_LE(expires, 1800s);
    EXPECT_EQ(*host->inviteMessage, "");

    auto guest = randomUuid();
    ASSERT_TRUE(requestSession(presence, guest, "guest", proof, code));
    EXPECT_EQ(host->pendingAuthorization, (Authorization{guest, proof, SessionKind::guest, code}));
}

TEST_F(HostRelayTest, ServiceAnswersAboutTheInvitationChangeIt) {
    auto presence = goOnline();
    ASSERT_TRUE(presence);
    for (auto [event, message] : std::vector<std::pair<std::string, std::string>>{
             {"guestUnavailable", "Gere outro convite."}, {"guestExpired", "O convite expirou."}}) {
        // Texts accumulate over the rounds: the first goes from 0 to 1, the second from 1 to 2.
        // The second round also depends on the first invitation being gone, since a present one
        // blocks another.
        auto sent = presence->texts().size();
        spawnOnMain(host->inviteGuest());
        ASSERT_TRUE(runUntil([&] { return presence->texts().size() == sent + 1; }));
        auto code = (*host->guestInvite)->code;
        presence->sendText(R"({"event":")" + event + R"(","invite":"OUTROCODIGO2"})");
        // Another code's end leaves this invitation.
        runQuietPeriod(50ms);
        EXPECT_TRUE(host->guestInvite->has_value()) << "another code changes nothing";
        presence->sendText(R"({"event":")" + event + R"(","invite":")" + code + R"("})");
        ASSERT_TRUE(runUntil([&] { return !host->guestInvite->has_value(); }));
        EXPECT_EQ(*host->inviteMessage, message);
    }
}

TEST_F(HostRelayTest, ServeNeedsReadyInTime) {
    auto presence = goOnline();
    ASSERT_TRUE(presence);
    // Too late.
    presence->sendText(connectSignal(randomUuid(), "owner", proof));
    ASSERT_TRUE(runUntil([&] { return sessions().size() == 1; }));
    // This session is left without an answer until relaySignalTimeout passes and the host closes
    // it.
    auto late = sessions()[0];
    ASSERT_TRUE(runUntil([&] { return late->ended(); }));
    EXPECT_EQ(late->closeCode(), 1001);
    late->sendText(R"({"event":"ready"})");
    // A ready signal on a closed session asks for no authorization.
    runQuietPeriod(50ms);
    EXPECT_FALSE(host->pendingAuthorization.has_value());
    // Another first signal.
    presence->sendText(connectSignal(randomUuid(), "owner", proof));
    ASSERT_TRUE(runUntil([&] { return sessions().size() == 2; }));
    auto wrong = sessions()[1];
    // A valid event on a presence, but a session accepts only "ready" as its first signal.
    wrong->sendText(R"({"event":"online"})");
    ASSERT_TRUE(runUntil([&] { return wrong->ended(); }));
    EXPECT_EQ(wrong->closeCode(), 1001);
    EXPECT_FALSE(host->pendingAuthorization.has_value());
    EXPECT_FALSE(host->connected());
}

// The first request is still waiting for "ready" when the second replaces it. Its clean-up may run
// after the newer authorization is in place, and must not clear that or close the newer socket.
TEST_F(HostRelayTest, AReplacedRequestsCleanUpLeavesTheNewerOne) {
    auto presence = goOnline();
    ASSERT_TRUE(presence);
    presence->sendText(connectSignal(randomUuid(), "owner", proof));
    ASSERT_TRUE(runUntil([&] { return sessions().size() == 1; }));
    auto newer = randomUuid();
    auto second = requestSession(presence, newer, "owner", proof);
    ASSERT_TRUE(second);
    ASSERT_TRUE(runUntil([&] { return sessions()[0]->ended(); }));
    // The newer request keeps its authorization and its socket.
    runQuietPeriod(50ms);
    EXPECT_EQ(host->pendingAuthorization, (Authorization{newer, proof, SessionKind::owner, std::nullopt}));
    EXPECT_FALSE(second->ended());
}

TEST_F(HostRelayTest, WholeOwnerAndGuestSessionsThroughTheTunnel) {
    pairing = Pairing::fromFingerprint(certificateFingerprint(TestCertificate::server()->native_handle()));
    makeHost();
    auto presence = goOnline();
    ASSERT_TRUE(presence);
    auto target = boost::urls::parse_origin_form(presence->target()).value();
    std::string pinned = (*target.params().find("fingerprint")).value;

    auto ownerSessionID = randomUuid();
    auto relayed = requestSession(presence, ownerSessionID, "owner", proof);
    ASSERT_TRUE(relayed);
    auto tablet = std::make_shared<RelayedTablet>();
    tablet->pinned = pinned;
    tablet->authentication = proof;
    asio::co_spawn(io, RelayedTablet::run(tablet, relayed->join()), [](std::exception_ptr) {});
    ASSERT_TRUE(runUntil([&] { return tablet->done; }));
    EXPECT_EQ(tablet->seenFingerprint, pinned);
    EXPECT_EQ(tablet->answer, Packet::accepted);
    ASSERT_TRUE(runUntil([&] { return host->connected(); }));
    // Ending the session touches the host's tasks, so it runs on the main executor like other
    // calls to the host.
    onMain([&] { host->finish(host->activeWire()); });
    ASSERT_TRUE(runUntil([&] { return relayed->ended(); })) << "the session's end closes its tunnel";

    auto invitation = readyInvitation(presence);
    auto guestSessionID = randomUuid();
    auto guestRelay = requestSession(presence, guestSessionID, "guest", proof, invitation.code);
    ASSERT_TRUE(guestRelay);
    // A guest's payload is the proof followed directly by the password's bytes, with no separator
    // between them.
    Bytes credentials = proof;
    credentials.insert(credentials.end(), invitation.password.begin(), invitation.password.end());
    auto guest = std::make_shared<RelayedTablet>();
    guest->pinned = pinned;
    guest->authentication = credentials;
    guest->kind = Packet::guestAuthenticate;
    asio::co_spawn(io, RelayedTablet::run(guest, guestRelay->join()), [](std::exception_ptr) {});
    ASSERT_TRUE(runUntil([&] { return guest->done; }));
    EXPECT_EQ(guest->answer, Packet::accepted);
    ASSERT_TRUE(runUntil([&] { return host->connected(); }));

    onMain([&] { host->revokeGuest(); });
    ASSERT_TRUE(runUntil([&] { return !host->connected() && guestRelay->ended(); }));
    // The first text was the "inviteGuest" from readyInvitation, so the second is the revocation.
    // It is compared as parsed JSON, so spacing and key order do not matter.
    ASSERT_TRUE(runUntil([&] { return presence->texts().size() == 2; }));
    EXPECT_EQ(boost::json::parse(presence->texts()[1]), boost::json::parse(R"({"event":"revokeGuest"})"));
    EXPECT_FALSE(presence->ended());
}

TEST_F(HostRelayTest, SilentLocalConnectionsNeitherKeepTheOwnerOutNorAreAuthenticated) {
    std::string pinned;
    auto presence = pairedOnline(pinned);
    ASSERT_TRUE(presence);
    auto relayed = requestSession(presence, randomUuid(), "owner", proof);
    ASSERT_TRUE(relayed);
    // Another local program holds four connections, as many as the candidates allowed, and one more that
    // tries the session's own proof.
    std::vector<asio::ip::tcp::socket> silent;
    // The sockets are kept in the vector so that they stay open, and silent, while the owner
    // connects.
    for (int index = 0; index < 4; ++index) {
        silent.emplace_back(io).connect({asio::ip::address_v4::loopback(), port()});
    }
    // The proof is the right one, but this connection goes straight to the listener instead of
    // through the host's tunnel, and that alone must get it closed.
    auto stranger = std::make_unique<Viewer>(io, port());
    stranger->send(Packet::authenticate, proof);
    ASSERT_TRUE(runUntil([&] { return stranger->closed(); })) << "a stranger was taken for a candidate";
    EXPECT_EQ(stranger->count(Packet::accepted), 0);

    auto tablet = ownerTablet(relayed, pinned);
    EXPECT_TRUE(runUntil([&] { return tablet->done; }));
    EXPECT_EQ(tablet->answer, Packet::accepted);
    EXPECT_TRUE(runUntil([&] { return host->connected(); }));
    EXPECT_EQ(std::count_if(logLines.begin(), logLines.end(),
                            [](const std::string& line) {
                                return line.find("Conexões locais recusadas") != std::string::npos;
                            }),
              1)
        << "one line for the burst";
}

TEST_F(HostRelayTest, ARelayThatStopsReadingNeitherQueuesVideoNorKeepsTheSession) {
    // Set before pairedOnline, which builds the host again. It bounds how long a session without
    // signs of life is kept.
    timings.heartbeatTimeout = 3s;
    std::string pinned;
    auto presence = pairedOnline(pinned);
    ASSERT_TRUE(presence);
    auto relayed = requestSession(presence, randomUuid(), "owner", proof);
    ASSERT_TRUE(relayed);
    auto tablet = ownerTablet(relayed, pinned, true);
    ASSERT_TRUE(runUntil([&] { return tablet->done && host->connected(); }));
    ASSERT_EQ(tablet->answer, Packet::accepted);

    relayed->stopReading();
    // Frames as the encoder sends them: once the stalled path is full, each new one is dropped at once.
    Bytes frame(256 * 1024, 0x41);
    int accepted = 0;
    int refusedInARow = 0;
    EXPECT_TRUE(runUntil(
        [&] {
            // Fetched anew at each evaluation because the session may end between two of them.
            auto wire = host->activeWire();
            if (!wire) {
                return false;
            }
            bool sent = wire->send(Packet::video, frame);
            accepted += sent;
            refusedInARow = sent ? 0 : refusedInARow + 1;
            // One refusal is not enough, since the buffers may drain a little and take another
            // frame. Fifty in a row show that the path has stalled.
            return refusedInARow >= 50;
        },
        10s))
        << accepted << " frames taken";
    // Loopback buffers on both sides of the tunnel hold some frames; nothing else does.
    EXPECT_LT(accepted * frame.size(), 64u * 1024 * 1024);
    // Nobody calls finish() here: the host must notice by itself, and the 10-second limit leaves
    // room for the 3-second heartbeat timeout. The request that follows shows that the stalled
    // session does not block a new one.
    EXPECT_TRUE(runUntil([&] { return !host->connected(); }, 10s)) << "the stalled session was kept";

    auto next = requestSession(presence, randomUuid(), "owner", proof);
    ASSERT_TRUE(next);
    auto again = ownerTablet(next, pinned);
    ASSERT_TRUE(runUntil([&] { return again->done; }));
    EXPECT_EQ(again->answer, Packet::accepted);
}

TEST_F(HostRelayTest, RevokingLeavesAnExpectedOwnerSessionAlone) {
    auto presence = goOnline();
    ASSERT_TRUE(presence);
    readyInvitation(presence);
    auto owner = randomUuid();
    auto relayed = requestSession(presence, owner, "owner", proof);
    ASSERT_TRUE(relayed);
    // Revoking removes the invitation and tells the service, but the pending authorization belongs
    // to an owner and must survive.
    onMain([&] { host->revokeGuest(); });
    ASSERT_TRUE(runUntil([&] { return presence->texts().size() == 2; }));
    EXPECT_EQ(host->pendingAuthorization, (Authorization{owner, proof, SessionKind::owner, std::nullopt}));
    EXPECT_FALSE(relayed->ended());
    EXPECT_EQ(*host->guestInvite, std::nullopt);
}

TEST_F(HostRelayTest, ALostPresenceEndsTheSessionAndTheInvitation) {
    auto presence = goOnline();
    ASSERT_TRUE(presence);
    readyInvitation(presence);
    auto viewer = ownerSession();
    ASSERT_TRUE(host->connected());
    // Closed from the service's side. Losing the presence ends the session and the invitation too,
    // and the host then tries a second presence.
    presence->close();
    ASSERT_TRUE(runUntil([&] { return !host->connected(); }));
    EXPECT_EQ(*host->guestInvite, std::nullopt);
    EXPECT_FALSE(*host->relayOnline);
    ASSERT_TRUE(runUntil([&] { return host->problem->has_value(); }));
    EXPECT_EQ(**host->problem, noInternet);
    EXPECT_TRUE(awaitPresence(2));
}

TEST_F(HostRelayTest, SignedOutAtAFailureStopsAvailability) {
    auto presence = goOnline();
    ASSERT_TRUE(presence);
    // Must come before the close: the host looks at the account when the presence fails, and with
    // the account still signed in it would retry.
    account->forget();
    presence->close();
    ASSERT_TRUE(runUntil([&] { return !*host->listening; }));
    EXPECT_EQ(*host->problem, std::nullopt);
    // Signed out, the host opens no presence again.
    runQuietPeriod(300ms);
    EXPECT_EQ(presences().size(), 1u);
}

TEST_F(HostRelayTest, InvitationsUseTheAlphabetOrTheDefaultPassword) {
    auto presence = goOnline();
    ASSERT_TRUE(presence);
    auto invitation = readyInvitation(presence);
    // True when no character falls outside the alphabet.
    auto fromAlphabet = [](const std::string& text) {
        return text.find_first_not_of(GuestAccess::alphabet) == std::string::npos;
    };
    EXPECT_EQ(invitation.code.size(), 12u);
    EXPECT_EQ(invitation.password.size(), 16u);
    EXPECT_TRUE(fromAlphabet(invitation.code) && fromAlphabet(invitation.password));
    EXPECT_EQ(boost::json::parse(presence->texts()[0]),
              boost::json::parse(R"({"event":"inviteGuest","code":")" + invitation.code + R"("})"));

    spawnOnMain(host->inviteGuest());
    // A second invitation is not asked for while one is present.
    runQuietPeriod(50ms);
    EXPECT_EQ(presence->texts().size(), 1u) << "an invitation is present";

    // The revocation comes first because a present invitation would block the next one. The
    // default password then applies to the invitation made afterwards.
    onMain([&] {
        host->revokeGuest();
        host->setDefaultPassword("dez letras");
    });
    ASSERT_TRUE(runUntil([&] { return presence->texts().size() == 2; }));
    spawnOnMain(host->inviteGuest());
    ASSERT_TRUE(runUntil([&] { return presence->texts().size() == 3; }));
    EXPECT_EQ((*host->guestInvite)->password, "dez letras");
    // No "guestReady" was sent for this invitation, so the message is still the one shown while
    // waiting.
    EXPECT_EQ(*host->inviteMessage, "Preparando convite…");
}

// Both refusals are silent: no invitation appears in the host, and the last check shows that the
// service was not asked either.
TEST_F(HostRelayTest, NoInvitationOfflineOrDuringASession) {
    startListening();
    spawnOnMain(host->inviteGuest());
    // Offline, no invitation is made.
    runQuietPeriod(50ms);
    EXPECT_EQ(*host->guestInvite, std::nullopt);
    auto presence = awaitPresence();
    ASSERT_TRUE(presence);
    presence->sendText(R"({"event":"online"})");
    ASSERT_TRUE(runUntil([&] { return *host->relayOnline; }));
    auto viewer = ownerSession();
    ASSERT_TRUE(host->connected());
    spawnOnMain(host->inviteGuest());
    // During a session, no invitation is made.
    runQuietPeriod(50ms);
    EXPECT_EQ(*host->guestInvite, std::nullopt);
    EXPECT_TRUE(presence->texts().empty());
}

TEST_F(HostRelayTest, DefaultPasswordTexts) {
    // Before startListening there is no availability, so the call neither stores anything nor
    // shows a message.
    onMain([&] { host->setDefaultPassword("valida123"); });
    EXPECT_EQ(*host->inviteMessage, "") << "not available: nothing";
    EXPECT_TRUE(keychain.empty());
    startListening();
    // The key ends in the fixture's accountID, so the password is kept per account.
    const std::string key = "guest-default-password-42";
    struct Case {
        std::string text;
        bool failing;
        std::string message;
        std::optional<std::string> stored;
    };
    // The steps build on each other. The first stores a password, which must survive a text of 7
    // characters, one of 8 spaces, a failed write and a failed removal. The last, an empty text
    // with the keychain working, removes it.
    for (const auto& step : std::vector<Case>{
             {"senha-valida", false, "Senha padrão salva.", "senha-valida"},
             {"1234567", false, "Use ao menos 8 caracteres e uma senha de até 64 bytes.", "senha-valida"},
             {"        ", false, "Use ao menos 8 caracteres e uma senha de até 64 bytes.", "senha-valida"},
             {"outra-senha", true, "Não foi possível acessar as Chaves do sistema (-25308).", "senha-valida"},
             {"", true, "Não foi possível acessar as Chaves do sistema (-25308).", "senha-valida"},
             {"", false, "Os novos convites usarão senhas aleatórias.", std::nullopt}}) {
        keychainFails = step.failing;
        onMain([&] { host->setDefaultPassword(step.text); });
        EXPECT_EQ(*host->inviteMessage, step.message) << step.text;
        auto found = keychain.find(key);
        EXPECT_EQ(
            found == keychain.end() ? std::nullopt : std::optional(std::string(found->second.as_string())),
            step.stored)
            << step.text;
        // Follows what is stored, not the latest attempt: it stays true after a refused or failed
        // change.
        EXPECT_EQ(*host->hasDefaultPassword, step.stored.has_value()) << step.text;
    }
}

// Needs no host. The invitation has no expiry yet, and the text to copy is complete all the same.
TEST(InvitationText, ThreeLinesWithoutATrailingLineFeed) {
    Invitation invitation{"ABCDEFGHIJKL", "MNOPQRSTUVWXYZ23", std::nullopt, 0};
    EXPECT_EQ(invitation.copyText(), "Halvex Remote\nCódigo: ABCDEFGHIJKL\nSenha: MNOPQRSTUVWXYZ23");
}

}  // namespace
}  // namespace halvex::test
