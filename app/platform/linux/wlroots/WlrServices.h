#pragma once

#include <memory>

#include "app/platform/DisplayModes.h"
#include "app/platform/DisplayStream.h"
#include "app/platform/Displays.h"
#include "app/platform/InputServices.h"
#include "app/platform/Permissions.h"

namespace halvex {

// Whether the compositor of WAYLAND_DISPLAY is a wlroots one with what this host needs: screen copies,
// a virtual pointer and a virtual keyboard.
bool wlrootsDesktop();

// The services of a wlroots desktop. Display identifiers are the outputs' global names.
std::shared_ptr<Displays> makeWlrDisplays();
std::shared_ptr<DisplayModes> makeWlrDisplayModes();
std::shared_ptr<Permissions> makeWlrPermissions();
std::unique_ptr<DisplayStream> makeWlrDisplayStream(const ShareableDisplay& display,
                                                    const DisplayStreamConfiguration& configuration);
// Throws RemoteError when the compositor cannot be reached or takes no virtual input.
InputServices makeWlrInputServices();

}  // namespace halvex
