#pragma once

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/platform/Point.h"

namespace halvex::test {

// An X client for injection tests: a window over the whole screen that has the input focus, is the window
// manager's active window with the given WM_CLASS class, and records the input it receives.
class RecordingWindow {
  public:
    struct Received {
        std::uint8_t type;  // XCB_KEY_PRESS, XCB_BUTTON_RELEASE, XCB_MOTION_NOTIFY, ...
        // The button, or the keysym of a key.
        std::uint32_t detail;
        std::int16_t x, y;
        bool operator==(const Received&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Received& r) {
            return out << int(r.type) << ":" << r.detail << "@" << r.x << "," << r.y;
        }
    };

    explicit RecordingWindow(const std::string& wmClass);
    ~RecordingWindow();
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    // What arrived since the last call. The posting side must have made a round trip first, so that the
    // server has handled its requests; keys are translated with the keyboard mapping of that moment.
    std::vector<Received> collect();
    // The text that the key presses since the last call type.
    std::string typedText();
    Point pointer();
    // True when any key or button is down.
    bool anythingHeld();

  private:
    void roundTrip();

    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_window_t window_;
    std::string text_;
};

}  // namespace halvex::test
