#pragma once

#include <xcb/xcb.h>

#include <memory>

#include "app/platform/FrontmostApplication.h"
#include "app/platform/linux/x11/XInputConnection.h"

namespace halvex {

// The class of the active window's WM_CLASS (the window manager's _NET_ACTIVE_WINDOW); the AnyDesk client
// reports its macOS bundle identifier so that the system recognises it.
class XcbFrontmostApplication : public FrontmostApplication {
  public:
    explicit XcbFrontmostApplication(std::shared_ptr<XInputConnection> connection);

    std::optional<std::string> identifier() override;

  private:
    std::shared_ptr<XInputConnection> connection_;
    xcb_atom_t activeWindow_ = XCB_NONE;
};

}  // namespace halvex
