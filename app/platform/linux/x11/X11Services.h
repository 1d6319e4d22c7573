#pragma once

#include <memory>

#include "app/platform/DisplayModes.h"
#include "app/platform/DisplayStream.h"
#include "app/platform/Displays.h"
#include "app/platform/InputServices.h"
#include "app/platform/Permissions.h"

namespace halvex {

// The services of an X desktop (the X server of DISPLAY), which the desktop chooser hands out on X.
std::shared_ptr<Displays> makeRandrDisplays();
std::shared_ptr<DisplayModes> makeRandrDisplayModes();
std::shared_ptr<Permissions> makeXServerPermissions();
std::unique_ptr<DisplayStream> makeXcbDisplayStream(const ShareableDisplay& display,
                                                    const DisplayStreamConfiguration& configuration);
InputServices makeXInputServices();

}  // namespace halvex
