#pragma once

#include "app/platform/Desktop.h"

namespace halvex {

// A wlroots compositor on WAYLAND_DISPLAY: its output heads, screen copies, virtual pointer and keyboard,
// and the seat's clipboard through data control.
class WlrootsDesktop final : public Desktop {
  public:
    std::shared_ptr<Displays> displays() override;
    std::shared_ptr<DisplayModes> displayModes() override;
    std::shared_ptr<Permissions> permissions() override;
    std::unique_ptr<DisplayStream> displayStream(const ShareableDisplay& display,
                                                 const DisplayStreamConfiguration& configuration) override;
    InputServices input() override;
    std::shared_ptr<Clipboard> clipboard(std::shared_ptr<Clipboard> application) override;
};

}  // namespace halvex
