#include "app/host/SessionKind.h"

namespace halvex {

std::optional<SessionKind> sessionKindNamed(std::string_view name) {
    if (name == "legacy") {
        return SessionKind::legacy;
    }
    if (name == "owner") {
        return SessionKind::owner;
    }
    if (name == "guest") {
        return SessionKind::guest;
    }
    return std::nullopt;
}

}  // namespace halvex
