#pragma once

#include "app/platform/Desktop.h"
#include "app/platform/linux/portal/PortalSessions.h"

namespace halvex {

// Another Wayland desktop through its remote-desktop and screen-cast portals: one approval by the user,
// kept as a restore token, then the screen it allowed over PipeWire and input through the portal. Its
// displays and modes are those `xwayland` (the desktop of its X server on DISPLAY) knows.
class PortalDesktop final : public Desktop {
  public:
    PortalDesktop(PortalTokenStore tokens, std::shared_ptr<Desktop> xwayland)
        : sessions_(std::make_shared<PortalSessions>(std::move(tokens))), xwayland_(std::move(xwayland)) {}

    std::shared_ptr<Displays> displays() override;
    std::shared_ptr<DisplayModes> displayModes() override;
    std::shared_ptr<Permissions> permissions() override;
    std::unique_ptr<DisplayStream> displayStream(const ShareableDisplay& display,
                                                 const DisplayStreamConfiguration& configuration) override;
    InputServices input() override;
    std::shared_ptr<Clipboard> clipboard(std::shared_ptr<Clipboard> application) override {
        return application;
    }

  private:
    std::shared_ptr<PortalSessions> sessions_;
    std::shared_ptr<Desktop> xwayland_;
};

}  // namespace halvex
