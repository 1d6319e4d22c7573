#pragma once

#include <map>
#include <vector>

#include "app/platform/DisplayModes.h"

namespace halvex::test {

// Display modes held in memory: every display has `modes`, a current mode and a rectangle that follows
// it; `refuseSwitch` makes every switch fail. `switches` counts the switches that took.
class FakeDisplayModes : public DisplayModes {
  public:
    struct Display {
        std::vector<DisplayMode> modes;
        std::optional<DisplayMode> current;
        bool mirrored = false;
        bool online = true;
        int rotation = 0;
        double x = 0;
        double y = 0;
    };

    std::map<std::uint32_t, Display> displays;
    bool refuseSwitch = false;
    int switches = 0;

    std::optional<DisplayMode> currentMode(std::uint32_t display) override {
        auto found = displays.find(display);
        return found == displays.end() ? std::nullopt : found->second.current;
    }
    std::vector<DisplayMode> allModes(std::uint32_t display) override {
        auto found = displays.find(display);
        return found == displays.end() ? std::vector<DisplayMode>{} : found->second.modes;
    }
    bool setMode(std::uint32_t display, const DisplayMode& mode) override {
        auto found = displays.find(display);
        if (refuseSwitch || found == displays.end()) {
            return false;
        }
        found->second.current = mode;
        ++switches;
        return true;
    }
    bool isInMirrorSet(std::uint32_t display) override { return displays[display].mirrored; }
    bool isOnline(std::uint32_t display) override {
        auto found = displays.find(display);
        return found != displays.end() && found->second.online;
    }
    int rotation(std::uint32_t display) override { return displays[display].rotation; }
    Rect bounds(std::uint32_t display) override {
        auto found = displays.find(display);
        if (found == displays.end() || !found->second.current) {
            return {};
        }
        const auto& shown = found->second;
        return {shown.x, shown.y, shown.current->width, shown.current->height};
    }
};

// A desktop mode of `width` × `height` points at `refresh` Hz, `scale` pixels per point.
inline DisplayMode desktopMode(std::uint32_t id, double width, double height, double refresh = 60,
                               std::uint32_t scale = 1) {
    return {id, width, height, std::uint32_t(width) * scale, std::uint32_t(height) * scale, refresh, true};
}

}  // namespace halvex::test
