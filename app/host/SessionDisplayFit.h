#pragma once

namespace halvex {

// The shared display's mode fitted to the viewer's shape in owner sessions.
class SessionDisplayFit {
  public:
    virtual ~SessionDisplayFit() = default;

    // Returns the display to its own mode.
    virtual void restore() = 0;
};

}  // namespace halvex
