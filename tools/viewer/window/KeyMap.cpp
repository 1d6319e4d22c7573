#include "tools/viewer/window/KeyMap.h"

#include <array>

#include "app/input/RemoteInput.h"

namespace halvex::viewer {

namespace {

// The host's usage → evdev code table, read the other way once; X key codes are evdev codes plus 8.
std::array<std::uint16_t, 256> usagesByXKeyCode() {
    std::array<std::uint16_t, 256> usages{};
    for (auto [usage, evdev] : RemoteInput::evdevKeys) {
        usages[evdev + 8u] = usage;
    }
    return usages;
}

}  // namespace

std::optional<std::uint16_t> KeyMap::usage(std::uint32_t xKeyCode) {
    static const auto usages = usagesByXKeyCode();
    if (xKeyCode >= usages.size() || usages[xKeyCode] == 0) {
        return std::nullopt;
    }
    return usages[xKeyCode];
}

std::uint8_t KeyMap::modifiers(Qt::KeyboardModifiers held) {
    return static_cast<std::uint8_t>((held & Qt::ShiftModifier ? 1 : 0) |
                                     (held & Qt::ControlModifier ? 2 : 0) | (held & Qt::AltModifier ? 4 : 0) |
                                     (held & Qt::MetaModifier ? 8 : 0));
}

}  // namespace halvex::viewer
