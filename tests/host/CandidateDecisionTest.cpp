/*
 * Checks the verdict on a candidate's first packet, given the expected authorization, the packet
 * kind, the payload and the current invitation. Legacy and owner sessions need a payload equal to
 * the proof, and the invitation plays no part. Guests append the password to the proof, and only
 * they can get wrongPassword in place of a plain refusal.
 */
#include "app/host/CandidateDecision.h"

#include <gtest/gtest.h>

#include <string>

namespace halvex {
namespace {

// Different fills give proofs of equal length that differ in every byte.
Bytes proofOf(std::uint8_t fill) {
    return Bytes(32, fill);
}

// Works on its own copy of the proof, so a case can reuse the original.
Bytes joined(Bytes proof, std::string_view password) {
    proof.insert(proof.end(), password.begin(), password.end());
    return proof;
}

TEST(CandidateDecisionTest, LegacyAndOwnerPresentTheProofAlone) {
    struct Case {
        const char* name;
        Packet kind;
        Bytes payload;
        CandidateDecision decision;
    };
    auto proof = proofOf(7);
    // The length counts as well as the content: one byte more or less is refused, as is the right
    // proof in another kind of packet.
    Case cases[] = {
        {"the proof", Packet::authenticate, proof, CandidateDecision::accept},
        {"another proof", Packet::authenticate, proofOf(8), CandidateDecision::refuse},
        {"the proof and more", Packet::authenticate, joined(proof, "x"), CandidateDecision::refuse},
        {"a shorter proof", Packet::authenticate, Bytes(proof.begin(), proof.end() - 1),
         CandidateDecision::refuse},
        {"the proof as a guest", Packet::guestAuthenticate, proof, CandidateDecision::refuse},
        {"the proof in a control packet", Packet::control, proof, CandidateDecision::refuse},
    };
    Invitation invitation{"ABCDEFGHIJKL", "senha-do-convite", std::nullopt, 0};
    // Each case runs with and without an invitation and must give the same decision.
    for (auto kind : {SessionKind::legacy, SessionKind::owner}) {
        Authorization expected{randomUuid(), proof, kind, std::nullopt};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(decideCandidate(expected, c.kind, c.payload, invitation), c.decision);
            EXPECT_EQ(decideCandidate(expected, c.kind, c.payload, std::nullopt), c.decision);
        }
    }
}

TEST(CandidateDecisionTest, GuestsPresentTheProofThenTheInvitationsPassword) {
    auto proof = proofOf(3);
    Authorization expected{randomUuid(), proof, SessionKind::guest, std::string("ABCDEFGHIJKL")};
    Invitation current{"ABCDEFGHIJKL", "senha-do-convite", std::nullopt, 0};
    // Differs from the current invitation only in its code, so a refusal cannot be due to the
    // password.
    Invitation other{"MNOPQRSTUVWX", "senha-do-convite", std::nullopt, 0};
    struct Case {
        const char* name;
        Packet kind;
        Bytes payload;
        std::optional<Invitation> invitation;
        CandidateDecision decision;
    };
    // wrongPassword requires the packet kind, the proof and the invitation's code to be right
    // first; a wrong proof is refused even with the correct password. The proof alone leaves an
    // empty password after its 32 bytes, which is wrong, whereas 10 bytes cannot hold the proof
    // and are refused.
    Case cases[] = {
        {"the password", Packet::guestAuthenticate, joined(proof, "senha-do-convite"), current,
         CandidateDecision::accept},
        {"a wrong password", Packet::guestAuthenticate, joined(proof, "senha-errada"), current,
         CandidateDecision::wrongPassword},
        {"no password", Packet::guestAuthenticate, proof, current, CandidateDecision::wrongPassword},
        {"the password's prefix", Packet::guestAuthenticate, joined(proof, "senha-do"), current,
         CandidateDecision::wrongPassword},
        {"a wrong proof", Packet::guestAuthenticate, joined(proofOf(4), "senha-do-convite"), current,
         CandidateDecision::refuse},
        {"part of the proof", Packet::guestAuthenticate, Bytes(proof.begin(), proof.begin() + 10), current,
         CandidateDecision::refuse},
        {"an owner's packet", Packet::authenticate, joined(proof, "senha-do-convite"), current,
         CandidateDecision::refuse},
        {"no invitation", Packet::guestAuthenticate, joined(proof, "senha-do-convite"), std::nullopt,
         CandidateDecision::refuse},
        {"a newer invitation", Packet::guestAuthenticate, joined(proof, "senha-do-convite"), other,
         CandidateDecision::refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decideCandidate(expected, c.kind, c.payload, c.invitation), c.decision);
    }
}

}  // namespace
}  // namespace halvex
