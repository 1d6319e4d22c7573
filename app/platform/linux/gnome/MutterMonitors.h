#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/Rect.h"
#include "app/platform/DisplayMode.h"

namespace halvex {

// One active monitor of GNOME's display configuration.
struct MutterMonitor {
    std::uint32_t displayID = 0;
    std::string connector;
    // Its place on the desktop, in logical pixels.
    Rect frame;
    bool primary = false;
    // Shares its logical monitor (and so its picture) with another monitor.
    bool mirrored = false;
    // Degrees, clockwise.
    int rotation = 0;
    std::vector<DisplayMode> modes;
    std::optional<DisplayMode> current;
};

// The display identifier of a connector name: stable across calls and sessions, never 0.
std::uint32_t mutterDisplayID(std::string_view connector);

// The monitors that drive part of the desktop, in the compositor's order; throws RemoteError when the
// display configuration cannot be read.
std::vector<MutterMonitor> mutterMonitors();

// Switches the monitor of `displayID` to its mode `modeID`, every other monitor and the layout kept,
// for this login only (nothing is stored); whether the compositor took it.
bool mutterApplyMode(std::uint32_t displayID, std::uint32_t modeID);

}  // namespace halvex
