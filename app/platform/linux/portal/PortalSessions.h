#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "app/platform/linux/portal/PortalRemoteDesktop.h"
#include "app/platform/linux/portal/PortalTokenStore.h"

namespace halvex {

// The portal session that the capture and the input of one host session share: made when the first of
// them asks, closed when the last lets go. Safe from any thread.
class PortalSessions {
  public:
    explicit PortalSessions(PortalTokenStore tokens) : tokens_(std::move(tokens)) {}

    // The live session, or a new one (which may wait for the desktop's dialog); throws RemoteError with
    // the text for the user when it cannot be made.
    std::shared_ptr<PortalRemoteDesktop> current();
    // Whether a session is live or the last attempt made one; none before any attempt.
    std::optional<bool> lastOutcome();

  private:
    PortalTokenStore tokens_;
    std::mutex lock_;
    std::weak_ptr<PortalRemoteDesktop> running_;
    std::optional<bool> outcome_;
};

}  // namespace halvex
