#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/base/Rect.h"
#include "app/platform/VirtualInput.h"
#include "input/IntentCases.h"

namespace halvex::test {

// What wev, the session's client, saw since the last call, in the intent cases' words (see
// input/IntentCases.h), read from its log from where it ends now.
class WevObserver {
  public:
    WevObserver();

    std::vector<std::string> seen();
    // Moves the pointer near `at` and onto it until wev sees both (a new device reaches the client only
    // once the seat announced it), and from there learns where wev's window lies on the desktop; the
    // window's rectangle, or nothing when wev never saw the pointer.
    std::optional<Rect> findWindow(VirtualInput& input, Point at);

  private:
    std::optional<Rect> configured() const;

    std::size_t offset_ = 0;
    Point origin_;
    // wev lists an event once for each device object it holds of a kind: only the first one's count.
    std::string pointerObject_;
    std::string keyboardObject_;
    std::string lastPointer_;
    // A key press comes with its keysym on the next line.
    bool pressed_ = false;
};

// The intent cases' desktop of `services`, played on wev's window and seen by wev.
IntentBackend intentBackendSeenByWev(InputServices services, bool typesWithoutAKey);

}  // namespace halvex::test
