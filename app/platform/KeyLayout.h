#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halvex {

// The key translation data of one keyboard layout.
class KeyLayout {
  public:
    // Modifiers of `translate`: Shift, and Option (the key that selects the layout's third level).
    static constexpr std::uint8_t shift = 1;
    static constexpr std::uint8_t option = 2;

    virtual ~KeyLayout() = default;

    // What a press of the key of `evdevCode` with `modifiers` (shift, option) produces, starting from
    // `deadKeyState` (0: no dead key pending) and leaving the state after the press in it: at most 8 UTF-16
    // units, possibly none (a dead key), or nothing when the translation fails.
    virtual std::optional<std::u16string> translate(std::uint16_t evdevCode, std::uint8_t modifiers,
                                                    std::uint32_t& deadKeyState) const = 0;
};

}  // namespace halvex
