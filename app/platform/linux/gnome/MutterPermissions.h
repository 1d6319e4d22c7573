#pragma once

#include <mutex>
#include <string>

#include "app/platform/Permissions.h"

namespace halvex {

// On GNOME both permissions mean that the compositor offers the remote-desktop session they need: its
// screen cast for the screen, its virtual keyboard and pointer for input. What is missing is logged once
// each time it changes.
class MutterPermissions : public Permissions {
  public:
    bool screenCaptureAllowed() override;
    bool requestScreenCapture() override { return screenCaptureAllowed(); }
    bool accessibilityTrusted(bool) override { return postEventsAllowed(); }
    bool postEventsAllowed() override;

  private:
    // What keeps the session from being made, empty when nothing does.
    static std::string missingForScreen();
    static std::string missingForInput();
    bool report(std::string& reported, std::string missing);

    std::mutex lock_;
    std::string reportedScreen_;
    std::string reportedInput_;
};

}  // namespace halvex
