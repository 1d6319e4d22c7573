#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/platform/DisplayMode.h"
#include "app/platform/DisplayModes.h"

namespace halvex {

// Switches one display to a mode of the viewer's shape and puts the user's mode back, unless the user
// changed the mode meanwhile. Main thread only.
class DisplayFit {
  public:
    DisplayFit(std::uint32_t displayID, std::shared_ptr<DisplayModes> modes);

    // True when the display now has a mode of `aspect` (width / height), false when it cannot get one,
    // none when there is no aspect (then the user's mode is restored).
    std::optional<bool> apply(std::optional<double> aspect);
    // Puts the user's mode back if the display is still in the switched mode; always forgets the switch.
    void restore();

    std::uint32_t displayID() const { return displayID_; }

    static bool sameMode(const DisplayMode& a, const DisplayMode& b);
    // The largest desktop mode of `aspect` no larger than `baseline` and at least 800 × 600, nearest the
    // baseline's refresh rate, then with the most pixels; the first of fully equal modes.
    static std::optional<DisplayMode> bestMode(const std::vector<DisplayMode>& modes, double aspect,
                                               const DisplayMode& baseline);

  private:
    void forget();

    std::uint32_t displayID_;
    std::shared_ptr<DisplayModes> modes_;
    // Both set while a switch is in force.
    std::optional<DisplayMode> original_;
    std::optional<DisplayMode> temporary_;
};

}  // namespace halvex
