/*
 * Judges a candidate's first packet without keeping any state. Owner and legacy sessions pass on
 * the proof alone; guests must also match the current invitation and its password.
 */
#include "app/host/CandidateDecision.h"

#include <algorithm>

#include "app/base/Sha256.h"
#include "app/session/EqualSecret.h"

namespace halvex {

namespace {

constexpr std::size_t proofSize = 32;

}  // namespace

CandidateDecision decideCandidate(const Authorization& expected, Packet kind, ByteView payload,
                                  const std::optional<Invitation>& invitation) {
    if (expected.kind != SessionKind::guest) {
        bool proven = kind == Packet::authenticate && equalSecret(payload, expected.proof);
        return proven ? CandidateDecision::accept : CandidateDecision::refuse;
    }
    // The minimum keeps `first` within a payload shorter than 32 bytes.
    auto proof = payload.first(std::min(payload.size(), proofSize));
    // Judged before the password, so only a guest with the right proof and invitation ever learns
    // that the password was wrong.
    if (kind != Packet::guestAuthenticate || !equalSecret(proof, expected.proof) || !invitation ||
        expected.invite != invitation->code) {
        return CandidateDecision::refuse;
    }
    // Digests of equal length keep the comparison's time independent of the password's length.
    auto supplied = sha256(payload.subspan(proof.size()));
    auto wanted = sha256(asBytes(invitation->password));
    return equalSecret(supplied, wanted) ? CandidateDecision::accept : CandidateDecision::wrongPassword;
}

}  // namespace halvex
