/*
 * Translates service names into session kinds, and kinds into log text.
 */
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
    // Matching is exact and case-sensitive, so "Owner" gives none.
    return std::nullopt;
}

std::string_view sessionKindText(SessionKind kind) {
    switch (kind) {
        case SessionKind::owner:
            return "iPad do dono";
        case SessionKind::guest:
            return "convidado";
        case SessionKind::legacy:
            // Shares the return below, which also covers values outside the enum.
            break;
    }
    return "iPad pareado";
}

}  // namespace halvex
