#include "app/platform/linux/portal/PortalSessions.h"

#include "app/base/RemoteError.h"

namespace halvex {

namespace {

// Long enough for someone at the desktop to read and answer its dialog.
constexpr auto approvalTimeout = std::chrono::seconds(60);

}  // namespace

std::shared_ptr<PortalRemoteDesktop> PortalSessions::current() {
    std::lock_guard guard(lock_);
    if (auto session = running_.lock()) {
        return session;
    }
    try {
        auto session = std::make_shared<PortalRemoteDesktop>(tokens_, approvalTimeout);
        running_ = session;
        outcome_ = true;
        return session;
    } catch (const RemoteError&) {
        outcome_ = false;
        throw;
    }
}

std::optional<bool> PortalSessions::lastOutcome() {
    std::lock_guard guard(lock_);
    return running_.expired() ? outcome_ : std::optional<bool>(true);
}

}  // namespace halvex
