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

}  // namespace halvex
