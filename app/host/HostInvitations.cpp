#include "app/host/Host.h"

namespace halvex {

void Host::revokeGuest() {
    guestInvite = std::nullopt;
    inviteMessage = std::string();
    if (pendingAuthorization && pendingAuthorization->kind == "guest") {
        if (active_) {
            finish(active_);
        }
        endTunnel();
    }
    // Telling the service ("revokeGuest" on the presence socket) lands with presence.
}

}  // namespace halvex
