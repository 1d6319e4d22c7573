#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/base/Rect.h"
#include "app/platform/DisplayMode.h"

namespace halvex {

// The modes of the machine's displays and their placement, by display identifier. Failures of the
// platform read as "nothing": no mode, an empty list, a refused switch, not online.
class DisplayModes {
  public:
    virtual ~DisplayModes() = default;

    virtual std::optional<DisplayMode> currentMode(std::uint32_t display) = 0;
    // Every mode of the display, low-resolution duplicates included.
    virtual std::vector<DisplayMode> allModes(std::uint32_t display) = 0;
    // Switches the display to `mode`; whether it took.
    virtual bool setMode(std::uint32_t display, const DisplayMode& mode) = 0;
    virtual bool isInMirrorSet(std::uint32_t display) = 0;
    virtual bool isOnline(std::uint32_t display) = 0;
    // Degrees, clockwise.
    virtual int rotation(std::uint32_t display) = 0;
    // The display's rectangle on the desktop; empty when it is unknown.
    virtual Rect bounds(std::uint32_t display) = 0;
};

}  // namespace halvex
