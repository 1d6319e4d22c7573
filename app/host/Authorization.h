#pragma once

#include <optional>
#include <string>

#include "app/base/Bytes.h"
#include "app/base/Uuid.h"

namespace halvex {

// The one session the host expects: the connection through its tunnel must present `proof`.
struct Authorization {
    Uuid session{};
    Bytes proof;
    // "legacy", "owner" or "guest".
    std::string kind;
    // The invitation code a guest session is for.
    std::optional<std::string> invite;

    bool operator==(const Authorization&) const = default;
};

}  // namespace halvex
