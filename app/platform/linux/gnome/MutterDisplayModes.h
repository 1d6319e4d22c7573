#pragma once

#include <optional>

#include "app/platform/DisplayModes.h"
#include "app/platform/linux/gnome/MutterMonitors.h"

namespace halvex {

// The modes of GNOME's monitors as its display configuration lists them; a switch lasts for this login
// only.
class MutterDisplayModes : public DisplayModes {
  public:
    std::optional<DisplayMode> currentMode(std::uint32_t display) override;
    std::vector<DisplayMode> allModes(std::uint32_t display) override;
    bool setMode(std::uint32_t display, const DisplayMode& mode) override;
    bool isInMirrorSet(std::uint32_t display) override;
    bool isOnline(std::uint32_t display) override;
    int rotation(std::uint32_t display) override;
    Rect bounds(std::uint32_t display) override;

  private:
    static std::optional<MutterMonitor> find(std::uint32_t display);
};

}  // namespace halvex
