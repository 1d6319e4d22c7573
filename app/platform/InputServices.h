#pragma once

#include <memory>

#include "app/platform/EventPoster.h"
#include "app/platform/FrontmostApplication.h"
#include "app/platform/KeyboardLayoutSource.h"

namespace halvex {

// The platform services that remote input posts through.
struct InputServices {
    std::shared_ptr<EventPoster> poster;
    std::shared_ptr<KeyboardLayoutSource> keyboardLayouts;
    std::shared_ptr<FrontmostApplication> frontmostApplication;
};

// The services of this machine's display (on Linux the X display named by DISPLAY, sharing one connection).
// Throws RemoteError when the display cannot be reached or cannot take synthetic input.
InputServices makeInputServices();

}  // namespace halvex
