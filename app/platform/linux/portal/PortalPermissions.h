#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/platform/Permissions.h"
#include "app/platform/linux/portal/PortalSessions.h"

namespace halvex {

// Through the desktop's portals both permissions mean that the portal session could be made: the desktop
// approved sharing the screen and the keyboard and pointer together, once. A check makes a session only
// when none was tried yet; a request always tries. What is missing is logged once each time it changes.
class PortalPermissions : public Permissions {
  public:
    explicit PortalPermissions(std::shared_ptr<PortalSessions> sessions) : sessions_(std::move(sessions)) {}

    bool screenCaptureAllowed() override;
    bool requestScreenCapture() override;
    bool accessibilityTrusted(bool prompt) override {
        return prompt ? requestScreenCapture() : screenCaptureAllowed();
    }
    bool postEventsAllowed() override { return screenCaptureAllowed(); }

  private:
    bool attempt();

    std::shared_ptr<PortalSessions> sessions_;

    std::mutex lock_;
    std::string reported_;
};

}  // namespace halvex
