#pragma once

#include <optional>

#include "app/platform/InputEvent.h"
#include "app/platform/Point.h"

namespace halvex {

// Posts synthetic input events at the lowest level the platform offers and reads the cursor position.
// Used on the main thread only. Without the input-control permission events are dropped unreported.
class EventPoster {
  public:
    virtual ~EventPoster() = default;

    virtual void post(const InputEvent& event) = 0;
    // Where the cursor is now, or nothing when the platform cannot tell.
    virtual std::optional<Point> cursorPosition() = 0;
};

}  // namespace halvex
