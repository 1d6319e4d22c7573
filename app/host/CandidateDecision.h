#pragma once

#include <optional>

#include "app/base/Bytes.h"
#include "app/host/Authorization.h"
#include "app/host/Invitation.h"
#include "app/session/Packet.h"

namespace halvex {

// What a candidate's first packet earns it.
enum class CandidateDecision {
    // The connection is closed without an answer.
    refuse,
    accept,
    // A guest with the right proof and invitation but the wrong password: told so, and the failure counted.
    wrongPassword,
};

// Judges the packet of `kind` with `payload` against the session the candidate came for and the current
// invitation. Legacy and owner sessions present the proof alone; a guest presents the proof followed by
// the invitation's password.
CandidateDecision decideCandidate(const Authorization& expected, Packet kind, ByteView payload,
                                  const std::optional<Invitation>& invitation);

}  // namespace halvex
