/*
 * Holds the phase names in one table used in both directions: by position from phase to name, and
 * by search from name to phase.
 */
#include "app/session/PointerPhase.h"

#include <array>
#include <utility>

namespace halvex {

namespace {

// Row order matters: each phase must stand at the index equal to its enum value, or
// pointerPhaseName returns another phase's name.
constexpr std::array<std::pair<PointerPhase, std::string_view>, 8> names{{
    {PointerPhase::move, "move"},
    {PointerPhase::down, "down"},
    {PointerPhase::drag, "drag"},
    {PointerPhase::up, "up"},
    {PointerPhase::secondaryDown, "secondaryDown"},
    {PointerPhase::secondaryDrag, "secondaryDrag"},
    {PointerPhase::secondaryUp, "secondaryUp"},
    {PointerPhase::doubleDown, "doubleDown"},
}};

}  // namespace

std::string_view pointerPhaseName(PointerPhase phase) {
    // Indexes without a bounds check, so the phase must be a declared enumerator.
    return names[static_cast<std::size_t>(phase)].second;
}

std::optional<PointerPhase> pointerPhaseNamed(std::string_view name) {
    for (const auto& [phase, text] : names) {
        // The match is exact and case-sensitive: "Down" finds nothing.
        if (text == name) {
            return phase;
        }
    }
    return std::nullopt;
}

}  // namespace halvex
