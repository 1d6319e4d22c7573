#pragma once

#include <optional>
#include <string>

#include "app/base/Bytes.h"
#include "app/base/Uuid.h"
#include "app/host/SessionKind.h"

namespace halvex {

// The one session the host expects: the connection through its tunnel must present `proof`.
struct Authorization {
    Uuid session{};
    Bytes proof;
    SessionKind kind = SessionKind::legacy;
    // The invitation code a guest session is for.
    std::optional<std::string> invite;

    bool operator==(const Authorization&) const = default;
};

}  // namespace halvex
