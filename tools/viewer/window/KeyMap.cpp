#include "tools/viewer/window/KeyMap.h"

#include <array>

#include "app/input/RemoteInput.h"
#include "app/platform/linux/keys/XInputKeyCodes.h"

namespace halvex::viewer {

namespace {

// The host's usage → Mac code → X key code chain, read the other way once.
std::array<std::uint16_t, 256> usagesByXKeyCode() {
    std::array<std::uint16_t, 256> usages{};
    for (auto [usage, mac] : RemoteInput::macKeys) {
        if (auto x = xKeyCode(mac)) {
            usages[*x] = usage;
        }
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
