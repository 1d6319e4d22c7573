#pragma once

#include <functional>

#include "app/session/Control.h"
#include "app/session/Wire.h"

namespace halvex {

// Sends `control` on `wire`; `complete` runs once the send has been processed. A message that cannot be
// encoded is logged and not sent.
void sendControl(Wire& wire, const Control& control, std::function<void()> complete = {});

}  // namespace halvex
