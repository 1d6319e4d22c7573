#pragma once

#include <optional>
#include <string_view>

namespace halvex {

enum class PointerPhase { move, down, drag, up, secondaryDown, secondaryDrag, secondaryUp, doubleDown };

std::string_view pointerPhaseName(PointerPhase phase);
std::optional<PointerPhase> pointerPhaseNamed(std::string_view name);

}  // namespace halvex
