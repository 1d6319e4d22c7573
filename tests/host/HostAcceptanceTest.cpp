/*
 * Connects viewers to a listening host and checks how it treats them before and at their first
 * packet. A test sets the authorization the host expects, connects, sends a proof, and runs until
 * the host has answered or closed the connection. Acceptance, a silent close and a close with an
 * end message are told apart by what the viewer received. The fixture starts listening before
 * every test, so each begins with no session active.
 */
#include "HostFixture.h"
#include "support/HostStates.h"

namespace halvex::test {
namespace {

class HostAcceptanceTest : public HostFixture {
  protected:
    void SetUp() override { startListening(); }

    // Replaces any earlier invitation, so failures counted against that one do not carry over to
    // the next case.
    void inviteGuest(std::string password = "SENHA-CORRETA") {
        HostStates::set(host->guestInvite,
                        Invitation{"ABCDEFGHIJKL", std::move(password), std::chrono::system_clock::now(), 0});
    }
    // The password follows the proof directly, with no separator or length, so an empty one leaves
    // just the proof.
    Bytes guestPayload(std::string_view password) {
        Bytes payload = proof;
        payload.insert(payload.end(), password.begin(), password.end());
        return payload;
    }
};

TEST_F(HostAcceptanceTest, AcceptsEachKindWithItsProof) {
    for (std::string kind : {"owner", "legacy", "guest"}) {
        SCOPED_TRACE(kind);
        inviteGuest();
        auto viewer = kind == "guest" ? expectAndConnect(kind, "ABCDEFGHIJKL") : expectAndConnect(kind);
        if (kind == "guest") {
            viewer->send(Packet::guestAuthenticate, guestPayload("SENHA-CORRETA"));
        } else {
            // Legacy viewers prove themselves with the pairing's secret; the proof used by the
            // others is refused for them.
            viewer->send(Packet::authenticate, kind == "legacy" ? pairing.secret : proof);
        }
        // Acceptance is two packets in a fixed order, so both must have arrived before either is
        // examined.
        ASSERT_TRUE(runUntil([&] { return viewer->received().size() >= 2; }));
        EXPECT_EQ(viewer->received()[0].first, Packet::accepted);
        EXPECT_EQ(Control::decode(viewer->received()[1].second),
                  Control{Control::MicrophoneAvailable{false}});
        EXPECT_TRUE(host->connected());
        EXPECT_EQ(host->status(), Host::Status::connected);
        // The session has to end before the next kind is tried, because a host with an active
        // session turns new connections away.
        onMain([&] { host->finish(host->activeWire()); });
        EXPECT_TRUE(runUntil([&] { return viewer->closed(); }));
        EXPECT_FALSE(host->connected());
    }
}

TEST_F(HostAcceptanceTest, WrongProofOrKindClosesWithoutReply) {
    Bytes flipped = proof;
    // Changes the lowest bit of the last of 32 bytes, which a comparison that stops early would
    // miss. The guest case below changes the first byte instead.
    flipped[31] ^= 1;
    struct Case {
        const char* name;
        std::string kind;
        Packet packet;
        Bytes payload;
    };
    std::vector<Case> cases = {
        {"31 bytes", "owner", Packet::authenticate, Bytes(proof.begin(), proof.end() - 1)},
        {"one bit wrong", "owner", Packet::authenticate, flipped},
        {"owner sends guestAuthenticate", "owner", Packet::guestAuthenticate, guestPayload("SENHA-CORRETA")},
        {"legacy sends the owner proof", "legacy", Packet::authenticate, proof},
        {"guest sends authenticate", "guest", Packet::authenticate, proof},
        {"guest with a wrong proof", "guest", Packet::guestAuthenticate,
         [&] {
             auto payload = guestPayload("SENHA-CORRETA");
             payload[0] ^= 1;
             return payload;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inviteGuest();
        auto viewer = expectAndConnect(c.kind, "ABCDEFGHIJKL");
        viewer->send(c.packet, c.payload);
        EXPECT_TRUE(runUntil([&] { return viewer->closed(); }));
        EXPECT_TRUE(viewer->received().empty());
        EXPECT_FALSE(host->connected());
        // Only a wrong password counts against the invitation; a wrong proof or packet kind leaves
        // the count at zero.
        EXPECT_EQ((*host->guestInvite)->failures, 0);
    }
}

TEST_F(HostAcceptanceTest, GuestWithoutInvitationOrWithAnotherCodeIsClosed) {
    // The first round has no invitation, the second has one with a different code. The password is
    // correct in both, so it cannot be the cause of the close.
    for (bool invited : {false, true}) {
        HostStates::set(host->guestInvite, std::nullopt);
        if (invited) {
            inviteGuest();
        }
        auto viewer = expectAndConnect("guest", "OUTROCODIGO0");
        viewer->send(Packet::guestAuthenticate, guestPayload("SENHA-CORRETA"));
        EXPECT_TRUE(runUntil([&] { return viewer->closed(); }));
        EXPECT_TRUE(viewer->received().empty());
    }
}

TEST_F(HostAcceptanceTest, FiveWrongPasswordsRevokeTheInvitation) {
    inviteGuest();
    // Attempts 0 to 3 get the first message; attempt 4, the fifth, gets the one about revocation.
    std::vector<std::string> expected(4, "A senha do convite está incorreta.");
    expected.push_back("Convite revogado após cinco tentativas.");
    for (std::size_t attempt = 0; attempt < expected.size(); ++attempt) {
        SCOPED_TRACE(attempt);
        auto viewer = expectAndConnect("guest", "ABCDEFGHIJKL");
        // The first attempt gives no password at all: an empty password is compared like any other.
        viewer->send(Packet::guestAuthenticate, guestPayload(attempt == 0 ? "" : "SENHA-ERRADA"));
        ASSERT_TRUE(runUntil([&] { return viewer->closed(); }));
        EXPECT_EQ(viewer->endMessages(), std::deque<std::string>{expected[attempt]});
        EXPECT_FALSE(host->connected());
        // The fifth failure removes the invitation, so there is no count left to read after it.
        if (attempt < 4) {
            EXPECT_EQ((*host->guestInvite)->failures, int(attempt) + 1);
        }
    }
    // The viewer may see its connection close before the invitation is gone, hence the wait.
    EXPECT_TRUE(runUntil([&] { return !host->guestInvite->has_value(); }));
    EXPECT_FALSE(host->pendingAuthorization.has_value());

    // Once the invitation is revoked, even the correct password gets a close without a reply.
    auto sixth = expectAndConnect("guest", "ABCDEFGHIJKL");
    sixth->send(Packet::guestAuthenticate, guestPayload("SENHA-CORRETA"));
    EXPECT_TRUE(runUntil([&] { return sixth->closed(); }));
    EXPECT_TRUE(sixth->received().empty());
}

TEST_F(HostAcceptanceTest, FifthSimultaneousCandidateIsRefusedUntilOneTimesOut) {
    // One authorization serves all the viewers below, since it stays pending until one of them
    // authenticates.
    host->pendingAuthorization = Authorization{randomUuid(), proof, SessionKind::owner, {}};
    std::vector<std::unique_ptr<Viewer>> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(connectViewer());
        ASSERT_TRUE(waiting.back()->handshaken());
    }
    auto fifth = tunnelledViewer();
    EXPECT_TRUE(runUntil([&] { return fifth->closed(); }));
    // The limit applies before the handshake: four silent candidates fill the slots, and the fifth
    // is dropped without getting that far.
    EXPECT_FALSE(fifth->handshaken());

    // Silent candidates are closed once their time runs out, which frees the slots again.
    EXPECT_TRUE(runUntil([&] {
        return std::all_of(waiting.begin(), waiting.end(),
                           [](const auto& viewer) { return viewer->closed(); });
    }));
    // No new authorization is set here, so this also shows that candidates running out of time do
    // not use up the pending one.
    auto later = connectViewer();
    EXPECT_TRUE(later->handshaken());
    later->send(Packet::authenticate, proof);
    EXPECT_TRUE(runUntil([&] { return host->connected(); }));
}

TEST_F(HostAcceptanceTest, CandidateOfAReplacedRequestIsClosedAtItsFirstPacket) {
    auto viewer = expectAndConnect("owner");
    // The proof and kind are the same as before and only the id is new, so the close is due to the
    // replaced request and not to a wrong proof.
    host->pendingAuthorization = Authorization{randomUuid(), proof, SessionKind::owner, {}};
    viewer->send(Packet::authenticate, proof);
    EXPECT_TRUE(runUntil([&] { return viewer->closed(); }));
    EXPECT_TRUE(viewer->received().empty());
    EXPECT_FALSE(host->connected());
}

TEST_F(HostAcceptanceTest, NoExpectedSessionOrAnActiveOneRefusesConnections) {
    auto unexpected = tunnelledViewer();
    EXPECT_TRUE(runUntil([&] { return unexpected->closed(); }));
    EXPECT_FALSE(unexpected->handshaken());

    // The same refusal before the handshake now has another cause, the running session, which must
    // itself be left undisturbed.
    auto owner = ownerSession();
    ASSERT_TRUE(host->connected());
    auto second = tunnelledViewer();
    EXPECT_TRUE(runUntil([&] { return second->closed(); }));
    EXPECT_FALSE(second->handshaken());
    EXPECT_FALSE(owner->closed());
}

TEST_F(HostAcceptanceTest, OtherCandidatesAreClosedWhenOneAuthenticates) {
    host->pendingAuthorization = Authorization{randomUuid(), proof, SessionKind::owner, {}};
    auto first = connectViewer();
    auto second = connectViewer();
    auto third = connectViewer();
    // The middle viewer authenticates, so the outcome cannot depend on being the first or last to
    // connect.
    second->send(Packet::authenticate, proof);
    ASSERT_TRUE(runUntil([&] { return host->connected(); }));
    EXPECT_TRUE(runUntil([&] { return first->closed() && third->closed(); }));
    EXPECT_FALSE(second->closed());
    // The losing candidates are closed without any packet, so they are not told that another was
    // accepted.
    EXPECT_TRUE(first->received().empty());
}

TEST_F(HostAcceptanceTest, ListensOnTheLoopbackAddressOnly) {
    host->pendingAuthorization = Authorization{randomUuid(), proof, SessionKind::owner, {}};
    auto elsewhere = tunnelledViewer("127.0.0.2");
    EXPECT_TRUE(runUntil([&] { return elsewhere->closed(); }));
    EXPECT_TRUE(elsewhere->refused());
    // The same authorization is still pending, so the address alone made the difference.
    auto local = connectViewer();
    EXPECT_TRUE(local->handshaken());
}

}  // namespace
}  // namespace halvex::test
