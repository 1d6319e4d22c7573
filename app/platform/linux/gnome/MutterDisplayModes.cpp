/*
 * Answers questions about a display by calling mutterMonitors for each one and searching the list
 * by displayID; it keeps no state of its own, so two calls in a row may see different setups.
 * setMode skips the search and passes the ID straight on.
 */
#include "app/platform/linux/gnome/MutterDisplayModes.h"

#include <algorithm>

#include "app/base/RemoteError.h"

namespace halvex {

// A RemoteError is treated like an unknown display, so the queries below fall back to empty values
// instead of throwing.
std::optional<MutterMonitor> MutterDisplayModes::find(std::uint32_t display) {
    try {
        auto monitors = mutterMonitors();
        auto found = std::ranges::find(monitors, display, &MutterMonitor::displayID);
        if (found != monitors.end()) {
            return *found;
        }
    } catch (const RemoteError&) {
    }
    return std::nullopt;
}

std::optional<DisplayMode> MutterDisplayModes::currentMode(std::uint32_t display) {
    auto monitor = find(display);
    // Empty for an unknown display as well as for one without a current mode.
    return monitor ? monitor->current : std::nullopt;
}

std::vector<DisplayMode> MutterDisplayModes::allModes(std::uint32_t display) {
    auto monitor = find(display);
    return monitor ? monitor->modes : std::vector<DisplayMode>{};
}

bool MutterDisplayModes::setMode(std::uint32_t display, const DisplayMode& mode) {
    return mutterApplyMode(display, mode.modeID);
}

bool MutterDisplayModes::isInMirrorSet(std::uint32_t display) {
    auto monitor = find(display);
    return monitor && monitor->mirrored;
}

bool MutterDisplayModes::isOnline(std::uint32_t display) {
    return find(display).has_value();
}

int MutterDisplayModes::rotation(std::uint32_t display) {
    auto monitor = find(display);
    // 0 also stands for a display that was not found.
    return monitor ? monitor->rotation : 0;
}

Rect MutterDisplayModes::bounds(std::uint32_t display) {
    auto monitor = find(display);
    return monitor ? monitor->frame : Rect{};
}

}  // namespace halvex
