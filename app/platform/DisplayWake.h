#pragma once

#include <memory>

namespace halvex {

// Turns a sleeping display on, as user activity at the machine would.
class DisplayWake {
  public:
    virtual ~DisplayWake() = default;

    // The platform's result code: 0 when the request was made.
    virtual int declareUserActivity() = 0;

    // The machine's display (on Linux: the X screen saver is reset and DPMS forced on).
    static std::shared_ptr<DisplayWake> make();
};

}  // namespace halvex
