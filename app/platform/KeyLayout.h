#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halvex {

// The key translation data of one keyboard layout.
class KeyLayout {
  public:
    // Modifier key states of `translate`.
    static constexpr std::uint32_t shiftKey = 2;
    static constexpr std::uint32_t optionKey = 8;

    virtual ~KeyLayout() = default;

    // What a press of the Mac virtual key `code` with `modifierKeyState` (shiftKey, optionKey) produces,
    // starting from `deadKeyState` (0: no dead key pending) and leaving the state after the press in it: at
    // most 8 UTF-16 units, possibly none (a dead key), or nothing when the translation fails.
    virtual std::optional<std::u16string> translate(std::uint16_t code, std::uint32_t modifierKeyState,
                                                    std::uint32_t& deadKeyState) const = 0;
};

}  // namespace halvex
