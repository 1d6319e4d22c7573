#pragma once

#include "app/session/Control.h"

namespace halvex {

// The session's input injector, created by capture configuration for the shared display.
class SessionInput {
  public:
    virtual ~SessionInput() = default;

    // Acts on pointer, scroll, key, text and releaseInput; ignores every other case.
    virtual void handle(const Control& control) = 0;
    // Lets go of every key and button still held.
    virtual void release() = 0;
};

}  // namespace halvex
