#pragma once

#include <memory>

namespace halvex {

// The system permissions that sharing the screen and controlling input need.
class Permissions {
  public:
    virtual ~Permissions() = default;

    // Whether the screen may be captured, without asking.
    virtual bool screenCaptureAllowed() = 0;
    // Asks for screen capture (the system may prompt); whether it is allowed now.
    virtual bool requestScreenCapture() = 0;
    // Whether this process is trusted for accessibility; with `prompt` the system may ask the user.
    virtual bool accessibilityTrusted(bool prompt) = 0;
    // Whether this process may post input events.
    virtual bool postEventsAllowed() = 0;
};

}  // namespace halvex
