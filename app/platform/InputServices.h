#pragma once

#include <memory>

#include "app/platform/FrontmostApplication.h"
#include "app/platform/KeyboardLayoutSource.h"
#include "app/platform/VirtualInput.h"

namespace halvex {

// The platform services that remote input goes through.
struct InputServices {
    std::shared_ptr<VirtualInput> virtualInput;
    std::shared_ptr<KeyboardLayoutSource> keyboardLayouts;
    std::shared_ptr<FrontmostApplication> frontmostApplication;
};

}  // namespace halvex
