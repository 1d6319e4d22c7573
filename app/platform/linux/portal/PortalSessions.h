#pragma once

#include <memory>
#include <optional>

#include "app/platform/linux/portal/PortalRemoteDesktop.h"

namespace halvex {

// The portal session that the capture and the input of one host session share: made when the first of
// them asks, closed when the last lets go. Safe from any thread.
class PortalSessions {
  public:
    // The live session, or a new one (which may wait for the desktop's dialog); throws RemoteError with
    // the text for the user when it cannot be made.
    static std::shared_ptr<PortalRemoteDesktop> current();
    // Whether a session is live or the last attempt made one; none before any attempt.
    static std::optional<bool> lastOutcome();
};

}  // namespace halvex
