/*
 * Holds the fixed key combinations of the keys menu and works out which modifier bits are down
 * part of the way through one.
 */
#include "tools/viewer/window/KeyCombination.h"

namespace halvex::viewer {

namespace {

constexpr std::uint16_t control = 224;
constexpr std::uint16_t shift = 225;
constexpr std::uint16_t alt = 226;
constexpr std::uint16_t super = 227;

}  // namespace

std::span<const KeyCombination> KeyCombination::menu() {
    // Static, so references to the entries stay valid after the call.
    static const std::vector<KeyCombination> combinations{
        {"Ctrl+Alt+Del", {control, alt, 76}},
        {"Ctrl+Shift+Esc", {control, shift, 41}},
        {"Ctrl+Alt+Backspace", {control, alt, 42}},
        {"Alt+Tab", {alt, 43}},
        {"Alt+F4", {alt, 61}},
        {"Super", {super}},
    };
    return combinations;
}

std::uint8_t KeyCombination::modifiers(std::size_t held) const {
    std::uint8_t bits = 0;
    // For Ctrl+Alt+Del, one held key gives 2, two give 2 | 4 = 6, and three still give 6 because
    // 76 is no modifier.
    for (std::size_t i = 0; i < held && i < usages.size(); ++i) {
        bits |= usages[i] == shift     ? 1
                : usages[i] == control ? 2
                : usages[i] == alt     ? 4
                : usages[i] == super   ? 8
                                       : 0;
    }
    return bits;
}

}  // namespace halvex::viewer
